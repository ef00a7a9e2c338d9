// Summary output at scale: GlobalDump over an operator filled as a run of many
// logs fills it (one case-study record and one CSI set per log), timed by
// phase with the process's peak memory. One run, one table:
//
//   Summary_bench [logs [rows-per-log [distinct-steps]]]
//
// Defaults: 100000 logs of 50 CSI rows (5 million rows) over 2000 steps, and
// the same at a tenth of the size first, so that the table shows whether the
// time grows linearly. The floor is one read of every steps cell, the least
// that writing ".Steps.csv" costs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchClock.h"
#include "VizoDuvo.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace {

using bench::Clock;
using bench::PeakMiB;
using bench::Seconds;

// Describes a column held as text; the measures are stored this way too, as decimal strings.
ZOTechMeta Text(const char* name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

// Fills the operator as Sum would after `logs` logs.
void FillRun(oper_ZOTOPAMeasure& oper, long logs, int rowsPerLog, int steps) {
  // The only column stored as a number; its value rises by one per log.
  const ZOTechMeta wasCreated("ZOTOPAMeasureWasCreated", ZOTFormatLong, 1);
  const ZOTechMeta framework = Text("Framework"), testCases = Text("TestCases"),
                   dataURL = Text("DataURL"), with = Text("With");
  const ZOTechMeta caseValues[] = {Text("Elapsed_ms"),    Text("CPU_ms"),    Text("Modules"),
                                   Text("Lucid_Elapsed"), Text("Lucid_CPU"), Text("HeapBytesPEAK"),
                                   Text("Ticks")};
  const ZOTechMeta category = Text("Category"), type = Text("Type"), name = Text("Name");
  const ZOTechMeta stepValues[] = {Text("#Measures"),       Text("ELPS(ms)"),  Text("CPU(ms)"),
                                   Text("MeanDisk(Bytes)"), Text("HeapBytes"), Text("ObjCreated")};
  const char* categories[] = {"Compute", "Mesh", "IO", "Render"};

  // Expects a newly made operator, since the set is assigned and not added to. No Release follows
  // here, unlike for the records and CSI sets below: this set stays with the operator.
  oper._CaseStudies = new ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));
  for (long i = 0; i < logs; ++i) {
    const std::string testCase = "Case" + std::to_string(i);
    auto* cs = new ZOTechAttribute(std::string_view("/logs/" + testCase + ".csv"));
    cs->SetLong(wasCreated, 1700000000 + i, 1);
    cs->SetUnicode(framework, std::string_view("Framework1"), 1);
    cs->SetUnicode(testCases, std::string_view(testCase), 1);
    cs->SetUnicode(dataURL, std::string_view("data/model.bin"), 1);
    cs->SetUnicode(with, std::string_view("defaults"), 1);
    for (const ZOTechMeta& m : caseValues)
      cs->SetUnicode(m, std::string_view(std::to_string(100 + i % 977)), 1);
    oper._CaseStudies->AddValue(cs);
    // Drops the reference held since `new`, now that the record is in the set; `cs` must not be
    // used after this.
    cs->Release();

    auto* csi = new ZOTechSet(std::string_view("@CSI"));
    for (int j = 0; j < rowsPerLog; ++j) {
      // Spreads the rows over the steps, so that steps recur across logs: row 2 of log 3 gives 21
      // + 26 = 47, hence Step47 in category 47 % 4 = 3, Render. The category follows from the step
      // number, so there are never more than `steps` distinct combinations of category, type and
      // name. `steps` must not be zero.
      const long step = (i * 7 + j * 13) % steps;
      auto* row = new ZOTechAttribute(std::string_view("2Category"));
      row->SetUnicode(framework, std::string_view("Framework1"), 1);
      row->SetUnicode(testCases, std::string_view(testCase), 1);
      row->SetUnicode(dataURL, std::string_view("data/model.bin"), 1);
      row->SetUnicode(with, std::string_view("defaults"), 1);
      row->SetUnicode(category, std::string_view(categories[step % 4]), 1);
      row->SetUnicode(type, std::string_view("Operator"), 1);
      row->SetUnicode(name, std::string_view("Step" + std::to_string(step)), 1);
      // One value from 1 to 1000 goes into all six measures of a row, so no measure is ever zero.
      for (const ZOTechMeta& m : stepValues)
        row->SetUnicode(m, std::string_view(std::to_string(1 + (i + j) % 1000)), 1);
      csi->AddValue(row);
      row->Release();
    }
    oper._CollectedCSI.Append(csi);
    csi->Release();
  }
}

// Reads every steps cell once, as writing ".Steps.csv" must: the floor.
size_t ReadEveryStepsCell(const oper_ZOTOPAMeasure& oper) {
  // Both calls fill the same list, which then stands for the columns of one steps row.
  ZOTListValZOTechMeta columns;
  report_ZOTOPAMeasure::GetCSIRoles(columns);
  report_ZOTOPAMeasure::GetPrimaryKey(columns);
  size_t bytes = 0;
  // The operator's list and the column list count from 1, the rows within a set from 0. Each entry
  // has to be a set of attributes, as FillRun makes them.
  for (int s = 1; s <= oper._CollectedCSI.Size(); ++s) {
    ZOTechSet* set = oper._CollectedCSI[s]->IsASet();
    for (int i = 0; i < set->SizeOfValue(); ++i) {
      ZOTechAttribute* row = (*set)[i]->IsAttribute();
      for (int c = 1; c <= columns.Size(); ++c) {
        std::string_view text;
        // The extra byte stands for the separator, so "Operator" counts as 9. A cell that is not
        // found adds nothing.
        if (row->FindText(columns[c], text)) bytes += text.size() + 1;
      }
    }
  }
  return bytes;
}

// The error_code overload does not throw, so a table that was not written shows as size 0 and the
// run goes on.
uintmax_t FileSize(const std::filesystem::path& p) {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// Both runs of a process use the same directory name, so the removal at the end is what lets the
// second start empty.
void RunOne(long logs, int rowsPerLog, int steps) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("summary_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  auto start = Clock::now();
  oper_ZOTOPAMeasure oper;
  FillRun(oper, logs, rowsPerLog, steps);
  const double fill = Seconds(start);
  // The peak covers the whole life of the process and never falls. The dump's peak therefore
  // includes the filled operator, and a later run can't show less than an earlier one.
  const double fillPeak = PeakMiB();

  start = Clock::now();
  // Only the time of this pass goes into the table, not the byte count.
  const size_t cellBytes = ReadEveryStepsCell(oper);
  const double floor = Seconds(start);

  // Site and report are set up before the clock restarts, so the dump time covers the GlobalDump
  // call alone.
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(dir.string());
  report_ZOTOPAMeasure report(nullptr);
  start = Clock::now();
  report.GlobalDump(&oper, &site);
  const double dump = Seconds(start);
  const double dumpPeak = PeakMiB();

  const std::string base = (dir / ZOTOPAMeasure_BaseName().Str()).string();
  // Widened before multiplying, so that the product is not limited to the range of long.
  const long long rows = static_cast<long long>(logs) * rowsPerLog;
  // The rate is in thousands of rows per second: 5 million rows in 10 s print as 500. The field
  // widths match the heading printed in main, so change the two together.
  std::printf("%9ld %9lld %6d | %8.2f %9.0f | %8.2f | %8.2f %7.0f %9.0f | %9.1f %7.1f %6.1f\n",
              logs, rows, steps, fill, fillPeak, floor, dump,
              dump > 0 ? static_cast<double>(rows) / dump / 1000.0 : 0.0, dumpPeak,
              static_cast<double>(FileSize(base + ".Steps.csv")) / (1 << 20),
              static_cast<double>(FileSize(base + ".CaseStudies.csv")) / (1 << 20),
              static_cast<double>(FileSize(base + ".StepsDashBoard.csv")) / (1 << 20));
  // Shows the row of the small run at once, before the ten times longer run starts.
  std::fflush(stdout);
  (void)cellBytes;
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const long logs = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rowsPerLog = argc > 2 ? std::atoi(argv[2]) : 50;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 2000;
  // atol and atoi give 0 for text that is not a number, so such arguments end here too, along with
  // a zero step count that FillRun would divide by.
  if (logs <= 0 || rowsPerLog <= 0 || steps <= 0) {
    std::fprintf(stderr, "usage: %s [logs [rows-per-log [distinct-steps]]]\n", argv[0]);
    return 2;
  }
  std::printf("Summary output (GlobalDump: four tables built and written)\n");
  std::printf("%9s %9s %6s | %8s %9s | %8s | %8s %7s %9s | %9s %7s %6s\n", "logs", "CSI rows",
              "steps", "fill s", "peak MiB", "floor s", "dump s", "krow/s", "peak MiB", "Steps MiB",
              "CS MiB", "SD MiB");
  // Goes first because the peak memory never falls: after the full run, its own peak would be
  // hidden. Below 10 logs a tenth would round down to none, so only the full run is made.
  if (logs >= 10) RunOne(logs / 10, rowsPerLog, steps);
  RunOne(logs, rowsPerLog, steps);
  return 0;
}
