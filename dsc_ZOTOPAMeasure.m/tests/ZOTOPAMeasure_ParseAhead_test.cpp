// Logs parsed ahead of their turn on several threads: the console and every
// output are those of logs parsed one after the other.
#include "ZOTOPAMeasure_ParseAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoFile.h"
#include "ZOTOPAMeasure_RunFixture_support.h"
#include "ZOTSysFault.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace fs = std::filesystem;
using zotopa_test::CaptureStdout;
using zotopa_test::ExampleLog;
using zotopa_test::ReadFile;
using zotopa_test::TempDir;
using zotopa_test::TimelessFile;
using zotopa_test::WithMoreRows;
using zotopa_test::WriteLogs;

namespace {

// A log without a framework, of `rows` more CSI rows than `text`: its
// cached name is its file name.
std::string WithoutFramework(const std::string& text, int rows) {
  std::string log = WithMoreRows(text, rows);
  const size_t at = log.find("Framework,");
  return log.replace(at, log.find(',', at + 10) + 1 - at, "");
}

// The logs of one run, in file order: the examples, a large log whose
// cached name is taken again by a small log after it (the first one keeps
// it), a large log without a framework whose file name is the cached name
// of a later log of another file name, a log named twice, a missing log and
// an empty one.
std::vector<std::string> MakeLogs(const TempDir& dir) {
  std::vector<std::string> logs = WriteLogs(
      dir,
      {
          {"big/TC_Fillet.log", WithMoreRows(ExampleLog("FwGeom/TC_Fillet.log"), 6000)},
          {"FwGeom/TC_Fillet.log", ExampleLog("FwGeom/TC_Fillet.log")},
          {"FwGeom/TC_Offset.log", ExampleLog("FwGeom/TC_Offset.log")},
          {"bare/FwGeom_TC_Union.log", WithoutFramework(ExampleLog("FwGeom/TC_Union.log"), 4000)},
          {"FwGeom/TC_Union.log", ExampleLog("FwGeom/TC_Union.log")},
          {"FwMesh/TC_Decimate.log", WithMoreRows(ExampleLog("FwMesh/TC_Decimate.log"), 1000)},
          {"FwMesh/TC_Remesh.log", ExampleLog("FwMesh/TC_Remesh.log")},
          {"FwMesh/TC_Tetra.log", ExampleLog("FwMesh/TC_Tetra.log")},
          {"empty.log", ""},
      });
  logs.insert(logs.begin() + 3, logs[2]);  // TC_Offset twice: "Already inserted"
  logs.push_back(dir.File("logs/missing.log"));
  return logs;
}

struct Outcome {
  long rc = -1;
  std::string console;
  std::map<std::string, std::string> files;  // under the output directory
};

// Runs the logs in process with `threads` parse-ahead threads (0: in turn);
// with `removeStreams`, the run keeps no stream file once used (as the host
// program does unless told to keep them).
Outcome RunLogs(const std::vector<std::string>& logs, const std::string& out, int threads,
                bool removeStreams = false) {
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(out);
  site.SetRemoveStreamsAfterUse(removeStreams);
  for (const std::string& log : logs) site.AddFile(ZOTUnicodeString(log));
  oper_ZOTOPAMeasure oper;
  oper._ParseAheadThreads = threads;
  Outcome o;
  o.console = CaptureStdout([&] { o.rc = oper.GlobalRun(&site); });
  // Temporary names and output directories differ from run to run; times
  // of day too.
  o.console = std::regex_replace(o.console, std::regex("/[^\" ]*\\.ZOTPLXStream"), "<stream>");
  for (size_t at; (at = o.console.find(out)) != std::string::npos;)
    o.console.replace(at, out.size(), "<out>");
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    o.files[fs::relative(e.path(), out).string()] = TimelessFile(e.path().string());
  }
  return o;
}

TEST(ParseAhead, GivesTheConsoleAndOutputsOfLogsParsedInTurn) {
  TempDir dir;
  const std::vector<std::string> logs = MakeLogs(dir);
  const Outcome inTurn = RunLogs(logs, dir.File("out0"), 0);
  ASSERT_EQ(inTurn.rc, ZOT_FAIL) << "the missing log fails the run";
  ASSERT_NE(inTurn.console.find("Already inserted"), std::string::npos) << inTurn.console;
  ASSERT_EQ(inTurn.files.count("Cache/FwGeom_TC_Fillet.log"), 1u);
  ASSERT_EQ(inTurn.files.at("Cache/FwGeom_TC_Fillet.log"), ReadFile(logs[0]))
      << "the first log of a cached name keeps it";
  ASSERT_EQ(inTurn.files.at("Cache/FwGeom_TC_Union.log"), ReadFile(logs[4]))
      << "a log of another file name can take a cached name first";
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    const Outcome ahead = RunLogs(logs, dir.File("out" + std::to_string(threads)), threads);
    EXPECT_EQ(ahead.rc, inTurn.rc);
    EXPECT_EQ(ahead.console, inTurn.console);
    EXPECT_EQ(ahead.files, inTurn.files);
  }
}

TEST(ParseAhead, OrdersTheCopiesOfLogsThatMayShareACachedName) {
  // Each file name, and whether it may share its cached name with another.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"TC_Fillet.log", true},        // the same name twice
      {"TC_Fillet.log", true},        //
      {"TC_Union.log", true},         // "FwGeom" + "_" + it is the next name
      {"FwGeom_TC_Union.log", true},  //
      {"Union.log", true},            // "TC" + "_" + it is "TC_Union.log"
      {"nion.log", false},            // "TC_Union.log" ends with it, but not after "_"
      {"A_B_TC_Tetra.log", true},     // it ends with "_" + the next name
      {"B_TC_Tetra.log", true},       //
      {"TC_Remesh.log", false},       //
      {"XTC_Remesh.log", false},      // ends with the one before, not after "_"
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.first);
  const std::vector<char> may = ZOTOPAMeasure_MayShareCachedName(names);
  ASSERT_EQ(may.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(may[i] != 0, cases[i].second) << cases[i].first;
  }
}

// When the run keeps no stream file, the results go from the parse to the
// operator without one, on every number of threads: no stream file is opened,
// yet the console (its stream lines included) and every output are those of
// the round trip through the file.
TEST(ParseAhead, HandsTheResultsOverWithoutAStreamFile) {
  TempDir dir;
  const std::vector<std::string> logs = MakeLogs(dir);
  const Outcome throughFile = RunLogs(logs, dir.File("file"), 0);
  ASSERT_NE(throughFile.console.find("WriteSite"), std::string::npos) << throughFile.console;
  ASSERT_NE(throughFile.console.find("ReadSite"), std::string::npos) << throughFile.console;
  for (int threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    // A stream file written (put in place under its name) or read would fail.
    ZOTSysFault noRead(ZOTSysFault::Open,
                       {.pathPart = ".ZOTPLXStream", .count = -1, .error = EACCES});
    ZOTSysFault noWrite(ZOTSysFault::Rename,
                        {.pathPart = ".ZOTPLXStream", .count = -1, .error = EACCES});
    const Outcome handed =
        RunLogs(logs, dir.File("handed" + std::to_string(threads)), threads, true);
    EXPECT_EQ(noRead.Hits() + noWrite.Hits(), 0) << "a stream file was used";
    EXPECT_EQ(handed.rc, throughFile.rc);
    EXPECT_EQ(handed.console, throughFile.console);
    EXPECT_EQ(handed.files, throughFile.files);
  }
}

// A log parsed ahead holds its results until its turn: its bytes count
// against the bound until then, not only while it is parsed. With room for
// one log and a half, a log's parse starts only once the one before it is
// finished, however long the callback takes to come.
TEST(ParseAhead, LogsHeldParsedCountAgainstTheBytes) {
  TempDir dir;
  const std::string text = ExampleLog("FwGeom/TC_Offset.log");
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(dir.File("out"));
  fs::create_directories(dir.File("out"));
  constexpr int kLogs = 4;
  std::vector<std::unique_ptr<VizoDuvoFile>> files;
  std::vector<std::unique_ptr<report_ZOTOPAMeasure>> reports;
  std::vector<report_ZOTOPAMeasure*> order;
  for (int i = 0; i < kLogs; ++i) {
    const std::string path = dir.File("logs/Fw" + std::to_string(i) + "/TC_Offset.log");
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(zotopa_test::WriteFile(path, text));
    files.push_back(std::make_unique<VizoDuvoFile>(ZOTUnicodeString(path)));
    reports.push_back(std::make_unique<report_ZOTOPAMeasure>(files.back().get()));
    reports.back()->SetSite(&site);
    reports.back()->_HandOverInProcess = true;
    order.push_back(reports.back().get());
  }
  std::atomic<int> finishing{0};  // Finish called for the logs before this one
  std::mutex mu;
  std::map<const report_ZOTOPAMeasure*, int> seen;  // finishing when each was parsed
  {
    ZOTOPAMeasure_ParseAhead ahead(order, 2, text.size() + text.size() / 2,
                                   [&](report_ZOTOPAMeasure& r) {
                                     std::lock_guard<std::mutex> lock(mu);
                                     seen[&r] = finishing.load();
                                   });
    ASSERT_EQ(ahead.Threads(), 2);
    // Time for the threads to parse whatever the bound lets them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CaptureStdout([&] {
      for (int i = 0; i < kLogs; ++i) {
        finishing = i;
        long rc = -1;
        EXPECT_TRUE(ahead.Finish(order[i], rc));
        EXPECT_EQ(rc, ZOT_OK);
      }
    });
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kLogs));
  for (int i = 1; i < kLogs; ++i) {
    EXPECT_GE(seen[order[i]], i - 1)
        << "log " << i << " parsed before log " << i - 1 << " was finished";
  }
}

// A report that the parse ahead does not hold is the caller's to parse.
TEST(ParseAhead, FinishRefusesAReportItDoesNotHold) {
  ZOTOPAMeasure_ParseAhead none({}, 4, 1 << 20);
  long rc = 12345;
  EXPECT_FALSE(none.Finish(nullptr, rc));
  EXPECT_EQ(rc, 12345);
}

}  // namespace
