// Fixtures of the summary-output tests: an operator filled as Sum fills it
// (case-study records, CSI sets of rows), a site writing into a temporary
// directory, the run of GlobalDump with its console captured, and the files
// it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VizoDuvo.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTTestDir.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace summary_test {

using Values = std::vector<std::pair<std::string, std::string>>;

inline ZOTechMeta Text(const std::string& name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

// A record named `name` holding each value as text under its column.
inline ZOTechAttribute* Record(const std::string& name, const Values& values) {
  auto* record = new ZOTechAttribute(std::string_view(name));
  for (const auto& [column, value] : values)
    record->SetUnicode(Text(column), std::string_view(value), 1);
  return record;
}

// Adds a case-study record (creation time `created` unless it is negative)
// to the operator's case-studies set, made as Sum makes it.
inline void AddCaseStudy(oper_ZOTOPAMeasure& oper, const Values& values, long long created = 0) {
  if (!oper._CaseStudies)
    oper._CaseStudies = new ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));
  ZOTechAttribute* record = Record("/logs/case.csv", values);
  if (created >= 0) {
    record->SetLong(ZOTechMeta("ZOTOPAMeasureWasCreated", ZOTFormatLong, 1), created, 1);
  }
  oper._CaseStudies->AddValue(record);
  record->Release();
}

// A case study whose texts hold quotes and commas ("\"T1\"", "a,b\"c") and
// whose elucidation is a formula-valued ratio ("=240/480").
inline Values QuotedCaseStudy() {
  return {{"Framework", "FW"},
          {"TestCases", "\"T1\""},
          {"DataURL", "a,b\"c"},
          {"Elapsed_ms", "480"},
          {"CPU_ms", "240"},
          {"Modules", "84"},
          {"ElucidationELPS", "=240/480"},
          {"Lucid_Elapsed", "240"},
          {"Lucid_CPU", "120"}};
}

// Gives the operator an empty case-studies set (no log gave a record).
inline void EnsureCaseStudies(oper_ZOTOPAMeasure& oper) {
  if (!oper._CaseStudies)
    oper._CaseStudies = new ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));
}

// Appends one CSI set ("@CSI") of the given rows to the collected CSI list.
inline void AddCSISet(oper_ZOTOPAMeasure& oper, const std::vector<Values>& rows) {
  auto* set = new ZOTechSet(std::string_view("@CSI"));
  for (const Values& row : rows) {
    ZOTechAttribute* record = Record("2Category", row);
    set->AddValue(record);
    record->Release();
  }
  oper._CollectedCSI.Append(set);
  set->Release();
}

// A CSI row of the step (category, type, name) with further values.
inline Values Step(const std::string& category, const std::string& type, const std::string& name,
                   Values more = {}) {
  Values v = {{"Category", category}, {"Type", type}, {"Name", name}};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// One GlobalDump into a fresh temporary directory.
struct SummaryRun {
  zotopa_test::TempDir dir{"summary"};
  VizoDuvo site;
  std::string console;

  SummaryRun() { site._OutputDirectory = ZOTUnicodeString(dir.Path()); }

  void Dump(oper_ZOTOPAMeasure& oper) {
    report_ZOTOPAMeasure report(nullptr);
    console = zotopa_test::CaptureStdout([&] { report.GlobalDump(&oper, &site); });
  }
  // Path of the summary file with this suffix.
  std::string Path(const std::string& suffix) const {
    return dir.File(ZOTOPAMeasure_BaseName().Str() + suffix);
  }
  bool Has(const std::string& suffix) const { return zotopa_test::FileExists(Path(suffix)); }
  std::string Read(const std::string& suffix) const { return zotopa_test::ReadFile(Path(suffix)); }
};

// Lines of a file's text, each with its line feed.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The number of cells of every line of `path` as Python's csv module reads
// it (its default dialect, as a spreadsheet would), or an empty list.
inline std::vector<int> PythonCsvCellCounts(const std::string& path) {
  std::string command =
      "python3 -c \"import csv,sys\n"
      "with open(sys.argv[1], newline='') as f:\n"
      "    print(' '.join(str(len(r)) for r in csv.reader(f)))\" '" +
      path + "'";
  std::vector<int> counts;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return counts;
  int n = 0;
  while (std::fscanf(pipe, "%d", &n) == 1) counts.push_back(n);
  pclose(pipe);
  return counts;
}

// Header lines of the three tables, as the vocabularies make them.
inline const char* CaseStudiesHeader() {
  return "Framework,TestCases,DataURL,Where,How,What,With,When,Why,Who,Elapsed_ms,CPU_ms,Modules,"
         "GetPLXLevel,ElucidationRoots,ElucidationMeasures,ElucidationELPS,ElucidationCPU,"
         "ElucidationTicks,Lucid_Elapsed,Lucid_CPU,Lucid_Ticks,WorkingSetGlobalPEAK,DataURLBytes,"
         "HeapBytesPEAK,HeapLeakBytesPEAK,Ticks,#Errors,ObjectBytes,ModulesBytes,\n";
}
inline const char* StepsHeader() {
  return "Category,Type,Name,#Measures,MeanDepth,MinimalHistory,ELPS(ms),CPU(ms),MeanDisk(Bytes),"
         "MaxDisk(Bytes),#Errors,Ticks,WorkingSetDelta,ObjCreated,ObjDeleted,DLL(Delta),HeapBytes,"
         "Framework,TestCases,DataURL,With,\n";
}
inline const char* StepsDashBoardHeader() {
  return "Category,Type,Name,%ELPS,%CPU,%NbMeasures,#Measures,#Errors,ELPS(ms),CPU(ms),"
         "MeanDisk(Bytes),MaxDisk(Bytes),HeapBytes,Ticks,WorkingSetDelta,DLL(Delta),ObjCreated,"
         "ObjDeleted,\n";
}

// An operator with two case studies and one CSI set of two steps.
inline void FillSmallRun(oper_ZOTOPAMeasure& oper) {
  AddCaseStudy(oper,
               {{"Framework", "FW"}, {"TestCases", "T1"}, {"Elapsed_ms", "480"}, {"CPU_ms", "240"}},
               1000);
  AddCaseStudy(oper, {{"Framework", "FW"}, {"TestCases", "T2"}, {"Elapsed_ms", "20"}}, 2000);
  AddCSISet(oper, {Step("Compute", "Op", "Solve", {{"ELPS(ms)", "10"}}),
                   Step("Compute", "Op", "Mesh", {{"ELPS(ms)", "40"}})});
}

// The names of the entries of `dir`.
inline std::set<std::string> Entries(const std::string& dir) {
  const std::vector<std::string> names = ZOTTestDirNames(dir);
  return {names.begin(), names.end()};
}

}  // namespace summary_test
