// The steps tables of a run made as each log is summed: the summary files
// are those of one pass over every CSI row once the whole run is summed,
// no log's CSI rows are kept past its turn, and what goes wrong with the
// ".Steps.csv" file mid-run is told in the summary's turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VizoDuvo.h"
#include "ZOTHashDico.h"
#include "ZOTOPAMeasure_RunFixture_support.h"
#include "ZOTSysFault.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace fs = std::filesystem;
using zotopa_test::CaptureStdout;
using zotopa_test::ExampleLog;
using zotopa_test::TempDir;
using zotopa_test::TimelessFile;
using zotopa_test::WithMoreRows;
using zotopa_test::WriteLogs;

namespace {

// Logs whose steps recur from log to log, two of them large enough to be
// read in several pieces, and one without any CSI row.
std::vector<std::string> MakeLogs(const TempDir& dir) {
  return WriteLogs(
      dir, {
               {"FwGeom/TC_Fillet.log", ExampleLog("FwGeom/TC_Fillet.log")},
               {"FwMesh/TC_Decimate.log", WithMoreRows(ExampleLog("FwMesh/TC_Decimate.log"), 3000)},
               {"FwGeom/TC_Offset.log", ExampleLog("FwGeom/TC_Offset.log")},
               {"FwMesh/TC_Remesh.log", ExampleLog("FwMesh/TC_Remesh.log")},
               {"big/TC_Union.log", WithMoreRows(ExampleLog("FwGeom/TC_Union.log"), 1500)},
               {"FwMesh/TC_Tetra.log", ExampleLog("FwMesh/TC_Tetra.log")},
               {"empty.log", ""},
           });
}

struct RunOutcome {
  long rc = -1;
  int failures = 0;
  std::string console;
  std::map<std::string, std::string> summaries;  // the ".csv" files, timeless
  int csiSets = 0;
  long long csiRows = 0;  // held by the collected sets after the run
  int filed = 0;          // entries of the file dictionary
  int filedSets = 0;      // sets held by those entries
};

void ReadSummaries(const std::string& out, RunOutcome& run) {
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() != ".csv") continue;
    run.summaries[e.path().filename().string()] = TimelessFile(e.path().string());
  }
}

// One run in process with `threads` parse-ahead threads (0: in turn). With
// `afterwards`, the run writes no summary and the summary is written once
// it has ended, from the collected CSI sets, which then hold every row.
RunOutcome Go(const std::vector<std::string>& logs, const std::string& out, int threads,
              bool removeStreams, bool afterwards) {
  fs::create_directories(out);
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(out);
  site.SetRemoveStreamsAfterUse(removeStreams);
  for (const std::string& log : logs) site.AddFile(ZOTUnicodeString(log));
  oper_ZOTOPAMeasure oper;
  oper._ParseAheadThreads = threads;
  oper._NoDump = afterwards ? 1 : 0;
  RunOutcome run;
  run.console = CaptureStdout([&] {
    run.rc = oper.GlobalRun(&site);
    if (afterwards) report_ZOTOPAMeasure(nullptr).GlobalDump(&oper, &site);
  });
  run.failures = site.FailureCount();
  ReadSummaries(out, run);
  run.csiSets = oper._CollectedCSI.Size();
  for (int i = 1; i <= oper._CollectedCSI.Size(); ++i) {
    run.csiRows += oper._CollectedCSI[i]->IsASet()->SizeOfValue();
  }
  if (oper._Files) {
    size_t cursor = 0;
    std::string_view key;
    void* value = nullptr;
    while (oper._Files->Next(cursor, key, value)) {
      ++run.filed;
      run.filedSets += static_cast<ZOTListValZOTechGet_var*>(value)->Size();
    }
  }
  return run;
}

TEST(StepsStream, GivesTheSummaryOfOnePassOverTheWholeRun) {
  TempDir dir;
  const std::vector<std::string> logs = MakeLogs(dir);
  const RunOutcome whole = Go(logs, dir.File("whole"), 0, false, true);
  ASSERT_EQ(whole.rc, ZOT_OK) << whole.console;
  ASSERT_EQ(whole.summaries.size(), 4u) << whole.console;
  ASSERT_GT(whole.csiRows, 4500) << "the sets summed without a summary keep their rows";
  ASSERT_EQ(whole.filed, static_cast<int>(logs.size()));
  ASSERT_GT(whole.filedSets, whole.filed) << "and every log's section sets are filed";

  struct Case {
    int threads;
    bool removeStreams;  // in process: results handed over, rows read ahead
  };
  for (const Case c : {Case{0, false}, Case{0, true}, Case{3, false}, Case{3, true}}) {
    SCOPED_TRACE(testing::Message()
                 << c.threads << " threads, streams removed " << c.removeStreams);
    const std::string out = dir.File("streamed" + std::to_string(c.threads) +
                                     std::to_string(static_cast<int>(c.removeStreams)));
    const RunOutcome streamed = Go(logs, out, c.threads, c.removeStreams, false);
    EXPECT_EQ(streamed.rc, ZOT_OK) << streamed.console;
    EXPECT_EQ(streamed.failures, 0) << streamed.console;
    EXPECT_EQ(streamed.summaries, whole.summaries);
    // Nothing reads a log's sets past its turn: none is kept, each log's
    // entry keeping its name.
    EXPECT_EQ(streamed.csiSets, 0);
    EXPECT_EQ(streamed.filed, whole.filed);
    EXPECT_EQ(streamed.filedSets, 0);
    for (const auto& e : fs::directory_iterator(out)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
  }
}

// The ".Steps.csv" file fails as the logs are summed: the run goes on, and
// the failure is told in the summary's turn, after every log's lines, with
// the other summary files written as in a clean run.
TEST(StepsStream, AFileThatFailsMidRunIsToldInTheSummarysTurn) {
  TempDir dir;
  const std::vector<std::string> logs = MakeLogs(dir);
  const RunOutcome clean = Go(logs, dir.File("clean"), 2, true, false);
  ASSERT_EQ(clean.rc, ZOT_OK) << clean.console;

  struct Case {
    const char* name;
    ZOTSysFault::Call call;
    int error;
    int count = -1;  // calls that fail, -1 every one
  };
  const Case cases[] = {
      {"temporary file not made", ZOTSysFault::Open, EACCES},
      {"disk full", ZOTSysFault::Write, ENOSPC},
      // The first flush, on the stream's thread once the logs are summed: a
      // flush at the commit that succeeds does not hide it.
      {"flush fails", ZOTSysFault::Fsync, EIO, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string("fault-") + std::to_string(c.error));
    const std::string target =
        out + "/" + ZOTOPAMeasure_BaseName().Str() + std::string(kZOTStepsSuffix);
    RunOutcome run;
    {
      ZOTSysFault fault(c.call, {.pathPart = target, .count = c.count, .error = c.error});
      run = Go(logs, out, 2, true, false);
      EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
    }
    const std::string line =
        "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"" + target +
        "\": " + std::strerror(c.error) + "\n";
    const size_t at = run.console.find(line);
    ASSERT_NE(at, std::string::npos) << run.console;
    EXPECT_GT(at, run.console.rfind("<- End of oper_ZOTOPAMeasure::Run")) << run.console;
    EXPECT_EQ(run.failures, 1);
    std::map<std::string, std::string> expected = clean.summaries;
    expected.erase(ZOTOPAMeasure_BaseName().Str() + std::string(kZOTStepsSuffix));
    EXPECT_EQ(run.summaries, expected);
  }
}

}  // namespace
