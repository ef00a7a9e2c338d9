// Aggregation: Sum moves a report's content into the operator's totals, and
// ReportEndOfProcess reads the stream file back first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VizoDuvoFile.h"
#include "ZOTHashDico.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"

namespace {

using zotopa_test::CaptureStdout;
using zotopa_test::SplitLines;

// Each record is released by `r` at the end of its iteration, so the set is left holding the only
// reference. The records are named from 1: `Set("x", 2)` holds Line_1 and Line_2.
ZOTRef<ZOTechSet> Set(const std::string& name, int records) {
  auto set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view(name)));
  for (int i = 1; i <= records; ++i) {
    auto r = ZOTRef<ZOTechAttribute>::Adopt(
        new ZOTechAttribute(std::string_view("Line_" + std::to_string(i))));
    set->AddValue(r.get());
  }
  return set;
}

// A report as a parse leaves it: two section sets, one CSI set, a record.
void Fill(report_ZOTOPAMeasure& r, const std::string& name, bool withRecord = true) {
  // The name doubles as the key the operator files the report under, and the three suffixes show
  // in a later listing which list a set came from.
  r._FileName = ZOTUnicodeString(name);
  // The temporary reference returned by `Set` dies at the end of the statement, so from then on
  // the list's own reference keeps the set alive.
  r._SectionList.Append(Set(name + "#identity", 1).get());
  r._SectionList.Append(Set(name + "#section", 2).get());
  r._CSIList.Append(Set(name + "#csi", 3).get());
  // The raw `new` hands its first reference to the report; no local reference stays behind, which
  // the reference counts checked after a sum rely on.
  if (withRecord) r._CaseStudy = new ZOTechAttribute(std::string_view(name));
}

// The section list the operator filed under `key` (the first entry).
ZOTListValZOTechGet_var* Filed(oper_ZOTOPAMeasure& op, const std::string& key) {
  // The result is null both before the first sum, when there is no dictionary yet, and for an
  // unknown key. Values are stored as untyped pointers, so the cast must name the very list type
  // that `Sum` files.
  return op._Files ? static_cast<ZOTListValZOTechGet_var*>(op._Files->Locate(key)) : nullptr;
}

// One string shows order, count and identity together, so a single comparison catches a lost,
// swapped or repeated set. A null element or one that is not a set appears as "?". These lists are
// indexed from 1 to `Size()`.
std::string Names(const ZOTListValZOTechGet_var& list) {
  std::string out;
  for (int i = 1; i <= list.Size(); ++i) {
    ZOTechSet* s = list[i] ? list[i]->IsASet() : nullptr;
    out += (s ? s->Name() : std::string("?")) + ";";
  }
  return out;
}

TEST(Sum, ThreeReportsAreFiledInTurn) {
  oper_ZOTOPAMeasure op;
  // The reports outlive the loop so that they can be inspected once all three have been summed.
  std::vector<std::unique_ptr<report_ZOTOPAMeasure>> reports;
  std::string printed;
  for (const char* name : {"/l/a.log", "/l/b.log", "/l/c.log"}) {
    reports.push_back(std::make_unique<report_ZOTOPAMeasure>(nullptr));
    Fill(*reports.back(), name);
    printed += CaptureStdout([&] { op.Sum(*reports.back()); });
  }
  EXPECT_EQ(SplitLines(printed), (std::vector<std::string>{
                                     " oper_ZOTOPAMeasure::Sum # 1 \"/l/a.log\"",
                                     " oper_ZOTOPAMeasure::Sum # 2 \"/l/b.log\"",
                                     " oper_ZOTOPAMeasure::Sum # 3 \"/l/c.log\"",
                                 }));
  ASSERT_NE(op._CaseStudies, nullptr);
  EXPECT_EQ(op._CaseStudies->Name(), "oper_ZOTOPAMeasure::Sum");
  ASSERT_EQ(op._CaseStudies->SizeOfValue(), 3);
  // Unlike the lists, a set is indexed from 0, so [2] is the third record, that of c.log.
  EXPECT_EQ((*op._CaseStudies)[2]->IsAttribute()->Name(), "/l/c.log");
  EXPECT_EQ(Names(op._CollectedCSI), "/l/a.log#csi;/l/b.log#csi;/l/c.log#csi;");
  ASSERT_NE(Filed(op, "/l/b.log"), nullptr);
  EXPECT_EQ(Names(*Filed(op, "/l/b.log")), "/l/b.log#identity;/l/b.log#section;");
  // Summing moves the content out, so every report must end up empty, its record pointer included.
  for (auto& r : reports) {
    EXPECT_EQ(r->_SectionList.Size(), 0);
    EXPECT_EQ(r->_CSIList.Size(), 0);
    EXPECT_EQ(r->_CaseStudy, nullptr);
  }
  // The operator holds the only references now.
  EXPECT_EQ(op._CollectedCSI[1]->RefCount(), 1);
  EXPECT_EQ((*op._CaseStudies)[0]->RefCount(), 1);
}

// The first sum empties the report, so the second has only its name left to file. The running
// number still goes up to 2, and the repeated key adds an entry instead of replacing the first
// one.
TEST(Sum, SecondSumOfAReportFilesAnEmptyListAndSaysSo) {
  oper_ZOTOPAMeasure op;
  report_ZOTOPAMeasure r(nullptr);
  Fill(r, "/l/a.log");
  CaptureStdout([&] { op.Sum(r); });
  const std::string printed = CaptureStdout([&] { op.Sum(r); });
  EXPECT_EQ(SplitLines(printed), (std::vector<std::string>{
                                     " oper_ZOTOPAMeasure::Sum ;  Already inserted =  \"/l/a.log\"",
                                     " oper_ZOTOPAMeasure::Sum # 2 \"/l/a.log\"",
                                 }));
  EXPECT_EQ(op._Files->GetNbEntries(), 2);
  EXPECT_EQ(op._CaseStudies->SizeOfValue(), 1);
  EXPECT_EQ(op._CollectedCSI.Size(), 1);
  // The second entry holds the empty list.
  size_t cursor = 0;
  // `Filed` reaches only the first entry of a key, so the dictionary is walked: the second `Next`
  // leaves `value` at the later entry.
  std::string_view key;
  void* value = nullptr;
  ASSERT_TRUE(op._Files->Next(cursor, key, value));
  ASSERT_TRUE(op._Files->Next(cursor, key, value));
  EXPECT_EQ(static_cast<ZOTListValZOTechGet_var*>(value)->Size(), 0);
}

TEST(Sum, WhatIsNotASetOrIsNullIsDropped) {
  oper_ZOTOPAMeasure op;
  report_ZOTOPAMeasure r(nullptr);
  // An empty name is still a usable key, and without a record the set of case studies is created
  // but stays empty.
  Fill(r, "", /*withRecord=*/false);
  r._SectionList.Append(nullptr);
  auto record = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(std::string_view("rec")));
  // The CSI list now holds one set and one plain record, and the section list two sets and a null;
  // after the sum 1 and 2 elements remain.
  r._CSIList.Append(record.get());
  const std::string printed = CaptureStdout([&] { op.Sum(r); });
  EXPECT_EQ(printed, " oper_ZOTOPAMeasure::Sum # 1 \"\"\n");
  ASSERT_NE(op._CaseStudies, nullptr);
  EXPECT_EQ(op._CaseStudies->SizeOfValue(), 0) << "no record, nothing added";
  ASSERT_NE(Filed(op, ""), nullptr) << "filed under the empty key";
  EXPECT_EQ(Filed(op, "")->Size(), 2);
  EXPECT_EQ(op._CollectedCSI.Size(), 1);
  EXPECT_EQ(r._CSIList.Size(), 0);
  EXPECT_EQ(record->RefCount(), 1) << "the dropped record is released";
}

// Here one report is added to another, field by field: 10+1, 20+2 and 1+3. The source keeps its
// values, unlike a report summed into the operator.
TEST(Sum, ReportSumAddsTheMeasuresBlock) {
  report_ZOTOPAMeasure a(nullptr), b(nullptr);
  a._Measures = {10, 20, 1};
  b._Measures = {1, 2, 3};
  a.Sum(b);
  EXPECT_EQ(a._Measures.elapsedMs, 11);
  EXPECT_EQ(a._Measures.cpuMs, 22);
  EXPECT_EQ(a._Measures.count, 4);
  EXPECT_EQ(b._Measures.count, 3);
}

TEST(ReportEndOfProcess, NullOperatorSumsNothing) {
  report_ZOTOPAMeasure r(nullptr);
  Fill(r, "/l/a.log");
  long rc = 0;
  const std::string printed = CaptureStdout([&] { rc = r.ReportEndOfProcess(nullptr); });
  EXPECT_EQ(rc, ZOT_FAIL);
  EXPECT_NE(printed.find("ZOTPLXnull"), std::string::npos);
  // The failure comes before anything is moved, so the report still has both its section sets.
  EXPECT_EQ(r._SectionList.Size(), 2);
}

// A report with a host file whose parse results are in it, as in process.
struct Parsed {
  // `file` must be declared before `report`, which is built with its address. Its path equals the
  // name given to `Fill`, so the results are found under that key.
  VizoDuvoFile file{ZOTUnicodeString("/l/case.log")};
  report_ZOTOPAMeasure report{&file};
  Parsed() { Fill(report, "/l/case.log"); }
  std::string StreamFile() {
    ZOTUnicodeString name;
    EXPECT_EQ(report_ZOTOPAMeasureStr::StreamFileName(report, name), ZOT_OK);
    return name.Str();
  }
};

TEST(ReportEndOfProcess, InProcessResultsAreSummedOnce) {
  Parsed p;
  oper_ZOTOPAMeasure op;
  std::string printed = CaptureStdout([&] {
    // The stream has to exist before the end of process, which reads it back and would otherwise
    // print a failure line. An `ASSERT` in this lambda leaves only the lambda, not the test.
    ASSERT_EQ(p.report.WriteTemporaryFile(), 0);
    EXPECT_EQ(p.report.ReportEndOfProcess(&op), ZOT_OK);
  });
  EXPECT_NE(
      printed.find(" -- report_ZOTOPAMeasure::ReadSite :   <-    # Section = 2  # Summary = 1"),
      std::string::npos);
  EXPECT_EQ(printed.find("<*"), std::string::npos) << printed;
  ASSERT_NE(Filed(op, "/l/case.log"), nullptr);
  // Two names, not four: reading the stream back does not add a second copy to the sets already in
  // memory.
  EXPECT_EQ(Names(*Filed(op, "/l/case.log")), "/l/case.log#identity;/l/case.log#section;");
  EXPECT_EQ(Names(op._CollectedCSI), "/l/case.log#csi;");
  EXPECT_EQ(op._CaseStudies->SizeOfValue(), 1);
}

// A failed read-back never stops the sum; the process count decides what is summed. With 0 the
// results in memory are used, giving 2 section sets. With 2 they are dropped although `Parsed`
// filled them, and an empty list is filed.
TEST(ReportEndOfProcess, MissingOrBadStream) {
  struct Case {
    const char* what;
    unsigned nbProcess;
    bool write;           // the stream file is written
    size_t keep;          // and cut to this many bytes (npos: kept whole)
    int sectionsSummed;   // section sets filed for the report
    const char* message;  // the failure line's start
  };
  const Case cases[] = {
      {"in process, no stream", 0, false, 0, 2,
       "<* report_ZOTOPAMeasure::ReportEndOfProcess  no stream file"},
      {"in process, truncated stream", 0, true, 30, 2,
       "<* report_ZOTOPAMeasure::ReportEndOfProcess  stream file not read back"},
      {"out of process, no stream", 2, false, 0, 0,
       "<* report_ZOTOPAMeasure::ReportEndOfProcess  no stream file"},
      {"out of process, truncated stream", 2, true, 30, 0,
       "<* report_ZOTOPAMeasure::ReportEndOfProcess  stream file not read back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p;
    oper_ZOTOPAMeasure op;
    op._NbProcess = c.nbProcess;
    std::string printed = CaptureStdout([&] {
      if (c.write) {
        ASSERT_EQ(p.report.WriteTemporaryFile(), 0);
        const std::string bytes = zotopa_test::ReadFile(p.StreamFile());
        // Keeping the first 30 bytes leaves a file that exists but cannot be read whole, which
        // gives another message than a missing file.
        ASSERT_TRUE(zotopa_test::WriteFile(p.StreamFile(), bytes.substr(0, c.keep)));
      }
      EXPECT_EQ(p.report.ReportEndOfProcess(&op), ZOT_OK);
    });
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    ASSERT_NE(Filed(op, "/l/case.log"), nullptr) << "the report is summed all the same";
    EXPECT_EQ(Filed(op, "/l/case.log")->Size(), c.sectionsSummed);
    // The CSI sets share the fate of the sections: one is collected in process, none out of
    // process.
    EXPECT_EQ(op._CollectedCSI.Size(), c.sectionsSummed ? 1 : 0);
    // The report ends up empty in all four cases, whether its sets were summed or dropped.
    EXPECT_EQ(p.report._SectionList.Size(), 0);
  }
}

}  // namespace
