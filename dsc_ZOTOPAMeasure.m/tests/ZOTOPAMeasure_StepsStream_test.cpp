// The steps tables of a run made as each log is summed: the summary files
// are those of one pass over every CSI row once the whole run is summed,
// no log's CSI rows are kept past its turn, and what goes wrong with the
// ".Steps.csv" file mid-run is told in the summary's turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VizoDuvo.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTSysFault.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace fs = std::filesystem;
using zotopa_test::CaptureStdout;
using zotopa_test::ReadFile;
using zotopa_test::TempDir;

namespace {

std::string Example(const char* relative) {
  const char* source = std::getenv("ZOT_SOURCE_DIR");
  const fs::path root = source != nullptr
                            ? fs::path(source)
                            : fs::path(__FILE__).parent_path().parent_path().parent_path();
  return ReadFile((root / "examples" / "run-current" / relative).string());
}

// `text` with `rows` more CSI rows after its first one: copies of its rows
// from the last one back, so that the log meets its steps in another order.
std::string WithMoreRows(const std::string& text, int rows) {
  const size_t csi = text.find("\n@CSI,");
  const size_t first = text.find('\n', csi + 1) + 1;
  size_t end = first;
  std::vector<std::string> held;
  while (end < text.size() && text[end] != '@' && text[end] != '\n') {
    const size_t next = text.find('\n', end) + 1;
    held.push_back(text.substr(end, next - end));
    end = next;
  }
  std::string more;
  for (int i = 0; i < rows; ++i)
    more += held[held.size() - 1 - static_cast<size_t>(i) % held.size()];
  const size_t after = text.find('\n', first) + 1;
  return text.substr(0, after) + more + text.substr(after);
}

// Logs whose steps recur from log to log, two of them large enough to be
// read in several pieces, and one without any CSI row.
std::vector<std::string> MakeLogs(const TempDir& dir) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"FwGeom/TC_Fillet.log", Example("FwGeom/TC_Fillet.log")},
      {"FwMesh/TC_Decimate.log", WithMoreRows(Example("FwMesh/TC_Decimate.log"), 3000)},
      {"FwGeom/TC_Offset.log", Example("FwGeom/TC_Offset.log")},
      {"FwMesh/TC_Remesh.log", Example("FwMesh/TC_Remesh.log")},
      {"big/TC_Union.log", WithMoreRows(Example("FwGeom/TC_Union.log"), 1500)},
      {"FwMesh/TC_Tetra.log", Example("FwMesh/TC_Tetra.log")},
      {"empty.log", ""},
  };
  std::vector<std::string> logs;
  for (const auto& [name, text] : files) {
    fs::create_directories(fs::path(dir.File("logs/" + name)).parent_path());
    EXPECT_TRUE(zotopa_test::WriteFile(dir.File("logs/" + name), text));
    logs.push_back(dir.File("logs/" + name));
  }
  return logs;
}

struct RunOutcome {
  long rc = -1;
  int failures = 0;
  std::string console;
  std::map<std::string, std::string> summaries;  // the ".csv" files, timeless
  int csiSets = 0;
  long long csiRows = 0;  // held by the collected sets after the run
};

void ReadSummaries(const std::string& out, RunOutcome& run) {
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() != ".csv") continue;
    std::string text;
    for (const std::string& line : zotopa_test::SplitLines(ReadFile(e.path().string()))) {
      text += line.rfind("Since report,", 0) == 0 ? "<time>\n" : line;
    }
    run.summaries[e.path().filename().string()] = text;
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
  return run;
}

TEST(StepsStream, GivesTheSummaryOfOnePassOverTheWholeRun) {
  TempDir dir;
  const std::vector<std::string> logs = MakeLogs(dir);
  const RunOutcome whole = Go(logs, dir.File("whole"), 0, false, true);
  ASSERT_EQ(whole.rc, ZOT_OK) << whole.console;
  ASSERT_EQ(whole.summaries.size(), 4u) << whole.console;
  ASSERT_GT(whole.csiRows, 4500) << "the sets summed without a summary keep their rows";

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
    EXPECT_EQ(streamed.csiSets, whole.csiSets) << "every log's CSI sets are collected";
    EXPECT_EQ(streamed.csiRows, 0) << "no CSI row is kept past its log's turn";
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
  };
  const Case cases[] = {
      {"temporary file not made", ZOTSysFault::Open, EACCES},
      {"disk full", ZOTSysFault::Write, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string("fault-") + std::to_string(c.error));
    const std::string target =
        out + "/" + ZOTOPAMeasure_BaseName().Str() + std::string(kZOTStepsSuffix);
    RunOutcome run;
    {
      ZOTSysFault fault(c.call, {.pathPart = target, .count = -1, .error = c.error});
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
