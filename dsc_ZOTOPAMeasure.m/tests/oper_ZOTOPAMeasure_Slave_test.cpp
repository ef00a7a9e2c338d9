// Out-of-process execution: the slave entry main, and whole runs whose logs
// are parsed by real slave processes: the real slave program, and a test
// slave (tests/slaves) that counts how many run at once or fails on purpose.
#include "oper_ZOTOPAMeasure_Slave.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoFile.h"
#include "VizoDuvoTemp.h"
#include "ZOTHashDico.h"
#include "ZOTMathStream.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTProcess.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"

namespace {

using zotopa_test::CaptureStdout;
using zotopa_test::TempDir;
namespace fs = std::filesystem;

std::string BuildDir() {
  const char* d = std::getenv("ZOT_BUILD_DIR");
  return d ? d : ".";
}
std::string RealSlave() { return BuildDir() + "/bin/dsc_ZOTOPAMeasure_EXE"; }
std::string TestSlave() { return BuildDir() + "/tests/slaves/zot_test_slave"; }

std::string Log(int i) {
  return "@ElucidationTags\nFramework,Fw.tst,TestCases,T" + std::to_string(i) +
         ",Elapsed_ms,12,\n@S\nK1,a,K2,b,\n@CSI,Category,Name,\nl,Cat,N" + std::to_string(i) +
         ",\n";
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What the operator gathered, per file name: filed section sets, and the
// totals of case studies and CSI sets.
struct Totals {
  std::map<std::string, std::vector<int>> filed;  // key -> sizes of its entries
  int caseStudies = 0;
  int csi = 0;
  bool operator==(const Totals&) const = default;
};

Totals Gathered(const oper_ZOTOPAMeasure& op) {
  Totals t;
  if (op._Files) {
    size_t cursor = 0;
    std::string_view key;
    void* value = nullptr;
    while (op._Files->Next(cursor, key, value)) {
      t.filed[std::string(key)].push_back(static_cast<ZOTListValZOTechGet_var*>(value)->Size());
    }
  }
  t.caseStudies = op._CaseStudies ? op._CaseStudies->SizeOfValue() : 0;
  t.csi = op._CollectedCSI.Size();
  return t;
}

// The saved bytes of `e` (a set, or a record saved as the only element of a
// set), or "null": equal content gives equal bytes.
std::string Saved(ZOTechGet* e) {
  if (!e) return "null";
  ZOTRef<ZOTechSet> holder;
  ZOTechSet* set = e->IsASet();
  if (!set) {
    holder = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("record")));
    holder->AddValue(e);
    set = holder.get();
  }
  ZOTMathStream memory(nullptr);
  EXPECT_EQ(set->Save(memory), 0);
  return std::string(memory.GetImpl()->Bytes());
}

// Everything the operator gathered, record by record and set by set: the
// file dictionary in key order (entries of one key in filing order), the
// case studies and the collected CSI sets in summing order.
std::map<std::string, std::vector<std::string>> Content(const oper_ZOTOPAMeasure& op) {
  std::map<std::string, std::vector<std::string>> c;
  if (op._Files) {
    size_t cursor = 0;
    std::string_view key;
    void* value = nullptr;
    while (op._Files->Next(cursor, key, value)) {
      const auto* list = static_cast<ZOTListValZOTechGet_var*>(value);
      std::vector<std::string>& filed = c["file " + std::string(key)];
      for (int i = 1; i <= list->Size(); ++i) filed.push_back(Saved((*list)[i]));
      filed.push_back("|");
    }
  }
  if (op._CaseStudies) c["case studies"].push_back(Saved(op._CaseStudies));
  for (int i = 1; i <= op._CollectedCSI.Size(); ++i) {
    c["csi"].push_back(Saved(op._CollectedCSI[i]));
  }
  return c;
}

// One whole run of the operator over logs named `names` in a fresh directory.
struct ModuleRun {
  TempDir logs{"zotopa-logs"};
  TempDir out{"zotopa-out"};
  std::vector<std::string> paths;
  oper_ZOTOPAMeasure op;
  std::string printed;
  long rc = 0;
  int failures = 0;

  // The logs are written afresh, or with `sameLogs` those of that run are
  // read again (the same paths, sizes and times).
  // `batch`: the site's batch size (VizoDuvo::SetBatchSize).
  ModuleRun(const std::vector<std::string>& names, const std::string& options,
            const std::string& slaveMode = "", const ModuleRun* sameLogs = nullptr, int batch = 1) {
    if (sameLogs) {
      paths = sameLogs->paths;
    } else {
      for (size_t i = 0; i < names.size(); ++i) {
        paths.push_back(logs.File(names[i]));
        EXPECT_TRUE(zotopa_test::WriteFile(paths.back(), Log(static_cast<int>(i) + 1)));
      }
    }
    if (!slaveMode.empty()) zotopa_test::WriteFile(out.File("slave-mode"), slaveMode);
    VizoDuvo site;
    site._OutputDirectory = ZOTUnicodeString(out.Path());
    site.SetBatchSize(batch);
    for (const std::string& p : paths) site.AddFile(ZOTUnicodeString(p));
    // No summary: the operator then keeps every log's sets (a run that
    // writes one lets them go as it streams the steps), so what it
    // gathered compares set by set.
    op._NoDump = 1;
    printed = CaptureStdout([&] {
      op.InitOptions(ZOTUnicodeString(options));
      rc = op.GlobalRun(&site);
    });
    failures = site.FailureCount();
  }

  // running now, most at once, started, as the test slave counted them.
  std::vector<int> SlaveCounts() const {
    std::istringstream in(zotopa_test::ReadFile(out.File("slaves.count")));
    std::vector<int> v(3, -1);
    in >> v[0] >> v[1] >> v[2];
    return v;
  }
  std::string Key(size_t i) const { return paths[i]; }
};

class SlaveRuns : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(RealSlave())) << RealSlave();
    ASSERT_TRUE(fs::exists(TestSlave())) << TestSlave();
  }
  void TearDown() override {
    ZOTSetProcessTimeLimit(0);
    ZOTSetProgramPath(oper_ZOTOPAMeasure_Slave::kProgramName, ZOTUnicodeString(RealSlave()));
  }
  static void Use(const std::string& program) {
    ZOTSetProgramPath(oper_ZOTOPAMeasure_Slave::kProgramName, ZOTUnicodeString(program));
  }
};

const std::vector<std::string> kThree = {"a.log", "b.log", "c.log"};

TEST_F(SlaveRuns, RealSlaveGivesWhatTheHostProcessGives) {
  ModuleRun inProcess(kThree, "");
  ASSERT_EQ(inProcess.rc, ZOT_OK) << inProcess.printed;
  Use(RealSlave());
  ModuleRun outOfProcess(kThree, "OutOfProcess=2", "", &inProcess);
  EXPECT_EQ(outOfProcess.rc, ZOT_OK) << outOfProcess.printed;
  EXPECT_EQ(outOfProcess.failures, 0) << outOfProcess.printed;
  EXPECT_EQ(outOfProcess.printed.find("<*"), std::string::npos) << outOfProcess.printed;

  // The same records and sets under the same keys, value for value.
  Totals expected = Gathered(inProcess.op);
  ASSERT_EQ(expected.filed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_GT(expected.filed[inProcess.Key(i)].at(0), 1);
  EXPECT_EQ(expected.caseStudies, 3);
  EXPECT_EQ(Gathered(outOfProcess.op), expected);
  EXPECT_EQ(Content(inProcess.op).size(), 5u) << "three files, the case studies, the CSI sets";
  EXPECT_TRUE(Content(outOfProcess.op) == Content(inProcess.op));
  // The slaves cache the logs and end their parses as the host process does.
  EXPECT_EQ(Listing(outOfProcess.out.File("Cache")), Listing(inProcess.out.File("Cache")));
  EXPECT_EQ(Listing(inProcess.out.File("Cache")).size(), 3u);
  for (const std::string& p : outOfProcess.paths) {
    EXPECT_NE(outOfProcess.printed.find(" -- oper_ZOTOPAMeasure::RunSlave on \"" + p + "\" -> OK"),
              std::string::npos)
        << p;
  }
}

TEST_F(SlaveRuns, AtMostTheProcessCountRunAtOnce) {
  Use(TestSlave());
  ModuleRun run(kThree, "OutOfProcess=2");
  EXPECT_EQ(run.rc, ZOT_OK) << run.printed;
  EXPECT_EQ(run.failures, 0) << run.printed;
  EXPECT_EQ(run.SlaveCounts(), (std::vector<int>{0, 2, 3})) << "running, most at once, started";
  Totals t = Gathered(run.op);
  EXPECT_EQ(t.filed.size(), 3u);
  EXPECT_EQ(t.caseStudies, 3);
}

// A slave that fails on the second log: the others are summed, the failure
// is reported once and counted, the failed log is summed as empty.
TEST_F(SlaveRuns, AFailingSlaveLeavesTheOthers) {
  struct Case {
    const char* what;
    const char* mode;
    unsigned timeLimit;
    const char* reason;
  };
  const Case cases[] = {
      {"crash", "crash", 0, "ended by signal 11"},
      {"early exit", "exit3", 0, "exit status 3"},
      {"no write-back", "noop", 0, "no result in its stream"},
      {"hang", "hang", 2, "killed after the time limit"},
  };
  const std::vector<std::string> names = {"a.log", "bad_b.log", "c.log"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(TestSlave());
    ZOTSetProcessTimeLimit(c.timeLimit);
    ModuleRun run(names, "OutOfProcess=2", std::string(c.mode) + " bad_b\n");
    ZOTSetProcessTimeLimit(0);
    const std::string line =
        "<* dsc_ZOTOPAMeasure_EXE failed on \"" + run.paths[1] + "\": " + c.reason + "\n";
    EXPECT_NE(run.printed.find(line), std::string::npos) << run.printed;
    EXPECT_EQ(run.printed.find("failed on \"" + run.paths[0]), std::string::npos);
    EXPECT_EQ(run.failures, 1);
    Totals t = Gathered(run.op);
    EXPECT_GT(t.filed[run.Key(0)].at(0), 1);
    EXPECT_GT(t.filed[run.Key(2)].at(0), 1);
    EXPECT_EQ(t.caseStudies, 2);
    EXPECT_EQ(t.csi, 2);
    // The failed log: summed as the master wrote it, without results, and
    // filed under its own path.
    EXPECT_EQ(t.filed[run.Key(1)], std::vector<int>{0});
    EXPECT_EQ(t.filed.count(""), 0u);
  }
}

// A slave that writes back a valid stream of another log: the log is not
// summed twice and the other lost; its slave failed.
TEST_F(SlaveRuns, AStreamOfAnotherLogIsRefused) {
  Use(TestSlave());
  ModuleRun run({"a.log", "bad_b.log", "c.log"}, "OutOfProcess=2", "swap bad_b a.log\n");
  EXPECT_NE(run.printed.find("<* dsc_ZOTOPAMeasure_EXE failed on \"" + run.paths[1] +
                             "\": its stream holds another log, \"" + run.paths[0] + "\"\n"),
            std::string::npos)
      << run.printed;
  EXPECT_EQ(run.printed.find("Already inserted"), std::string::npos) << run.printed;
  EXPECT_GE(run.failures, 1);
  EXPECT_EQ(run.rc, ZOT_OK);
  Totals t = Gathered(run.op);
  EXPECT_GT(t.filed[run.Key(0)].at(0), 1);
  EXPECT_EQ(t.filed[run.Key(1)], std::vector<int>{0});
  EXPECT_GT(t.filed[run.Key(2)].at(0), 1);
  EXPECT_EQ(t.caseStudies, 2);
}

TEST_F(SlaveRuns, ASlaveThatCannotStartIsReportedForEveryLog) {
  Use("/nonexistent/dsc_ZOTOPAMeasure_EXE");
  ModuleRun run({"a.log", "b.log"}, "OutOfProcess=1");
  for (const std::string& p : run.paths) {
    EXPECT_NE(run.printed.find("<* dsc_ZOTOPAMeasure_EXE failed on \"" + p + "\": not started"),
              std::string::npos)
        << run.printed;
  }
  EXPECT_EQ(run.failures, 2);
  EXPECT_EQ(Gathered(run.op).caseStudies, 0);
}

// The console lines sorted (slaves print side by side), each stream file's
// name (which holds a run's own counter) as "STREAM".
std::vector<std::string> Lines(const std::string& printed) {
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) {
    for (size_t end; (end = line.find(".ZOTPLXStream")) != std::string::npos;) {
      const size_t start = line.rfind('"', end) + 1;
      line.replace(start, end + 13 - start, "STREAM");
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Several logs per slave process give each log what a slave of its own
// gives: the same lines, failures and records, whatever the batch size. A
// slave that ends halfway fails the log it was parsing and no other: the
// logs after it go to a new slave.
TEST_F(SlaveRuns, BatchesGiveWhatOneSlavePerLogGives) {
  struct Case {
    const char* what;
    const char* mode;
    unsigned timeLimit;
    const char* reason;  // of bad_b's failure line, or null
    int slaves[3];       // slave processes started with batch size 1, 3, sized by bytes
  };
  const Case cases[] = {
      {"all well", "", 0, nullptr, {5, 2, 2}},
      {"a log fails", "exit3 bad_b\n", 0, "exit status 3", {5, 2, 2}},
      {"no write-back", "noop bad_b\n", 0, "no result in its stream", {5, 2, 2}},
      {"the slave dies", "crash bad_b\n", 0, "ended by signal 11", {5, 3, 3}},
      {"the slave hangs and is stopped",
       "hang bad_b\n",
       1,
       "killed after the time limit",
       {5, 3, 3}},
  };
  const std::vector<std::string> names = {"a.log", "bad_b.log", "c.log", "d.log", "e.log"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(TestSlave());
    ZOTSetProcessTimeLimit(c.timeLimit);
    const std::string mode = std::string("nopause -\n") + c.mode;
    ModuleRun each(names, "OutOfProcess=2", mode);
    EXPECT_EQ(each.SlaveCounts()[2], c.slaves[0]);
    if (c.reason) {
      EXPECT_NE(each.printed.find("<* dsc_ZOTOPAMeasure_EXE failed on \"" + each.paths[1] +
                                  "\": " + c.reason + "\n"),
                std::string::npos)
          << each.printed;
    }
    EXPECT_EQ(each.failures, c.reason ? 1 : 0);
    EXPECT_EQ(Gathered(each.op).caseStudies, c.reason ? 4 : 5);
    for (int k = 1; k <= 2; ++k) {
      const int batch = k == 1 ? 3 : 0;
      SCOPED_TRACE("batch " + std::to_string(batch));
      ModuleRun grouped(names, "OutOfProcess=2", mode, &each, batch);
      EXPECT_EQ(grouped.SlaveCounts()[2], c.slaves[k]);
      EXPECT_EQ(Lines(grouped.printed), Lines(each.printed));
      EXPECT_TRUE(Content(grouped.op) == Content(each.op));
      EXPECT_EQ(grouped.failures, each.failures);
      EXPECT_EQ(grouped.rc, each.rc);
      EXPECT_EQ(Listing(grouped.out.File("Cache")), Listing(each.out.File("Cache")));
    }
  }
}

// The real slave program over a batch: what slaves of one log give.
TEST_F(SlaveRuns, RealSlaveOverABatch) {
  Use(RealSlave());
  ModuleRun each(kThree, "OutOfProcess=1");
  ASSERT_EQ(each.failures, 0) << each.printed;
  ModuleRun grouped(kThree, "OutOfProcess=1", "", &each, 3);
  EXPECT_EQ(grouped.failures, 0) << grouped.printed;
  EXPECT_EQ(Lines(grouped.printed), Lines(each.printed));
  EXPECT_TRUE(Content(grouped.op) == Content(each.op));
}

// ---- The slave entry, called in this process ----------------------------

int CallMain(std::vector<std::string> args, std::string* printed) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = -1;
  *printed = CaptureStdout(
      [&] { rc = oper_ZOTOPAMeasure::main(static_cast<int>(args.size()), argv.data(), nullptr); });
  return rc;
}

TEST(SlaveMain, TooFewArguments) {
  std::string printed;
  EXPECT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE"}, &printed), 1);
  EXPECT_EQ(printed, "<* Not enough arguments for oper_ZOTOPAMeasure::main()  \n");
}

// The slave program finds the entry by its plain C name in the built module.
TEST(SlaveMain, ThePlainCEntryIsExportedAndRunsMain) {
  const char* build = std::getenv("ZOT_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "ZOT_BUILD_DIR not set";
  const std::string module = std::string(build) + "/lib/libdsc_ZOTOPAMeasure.so";
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Entry = int (*)(int, char**, char**);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "dsc_ZOTOPAMeasure_SlaveMain"));
  ASSERT_NE(entry, nullptr);
  char program[] = "dsc_ZOTOPAMeasure_EXE";
  char* argv[] = {program, nullptr};
  int rc = -1;
  const std::string printed = CaptureStdout([&] { rc = entry(1, argv, nullptr); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(printed, "<* Not enough arguments for oper_ZOTOPAMeasure::main()  \n");
  dlclose(handle);
}

// A stream outside a private directory is neither read nor written.
TEST(SlaveMain, StreamOutsideAPrivateDirectoryIsRefused) {
  zotopa_test::TempDir dir("slave_open");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string name = dir.File("r1.ZOTPLXStream");
  ASSERT_TRUE(zotopa_test::WriteFile(name, "not a stream"));
  std::string printed;
  EXPECT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE", name}, &printed), 1);
  EXPECT_EQ(zotopa_test::SplitLines(printed).back(),
            "<* oper_ZOTOPAMeasure::main  not in a private run directory: \"" + name + "\"");
  EXPECT_EQ(zotopa_test::ReadFile(name), "not a stream");
}

TEST(SlaveMain, MissingStream) {
  const std::string name = ZOTRunTempDirectory().Str() + "/missing.ZOTPLXStream";
  std::string printed;
  EXPECT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE", name}, &printed), 1);
  EXPECT_EQ(zotopa_test::SplitLines(printed).at(0), "  ReportFileName = \"" + name + "\"");
  EXPECT_NE(printed.find("<* oper_ZOTOPAMeasure::main  cannot read"), std::string::npos);
}

// A report of the master for one log, its stream file written.
struct MasterReport {
  TempDir dir{"zotopa-main"};
  std::string log = dir.File("one.log");
  VizoDuvoFile file{ZOTUnicodeString(log)};
  report_ZOTOPAMeasure report{&file};
  std::string stream;
  MasterReport() {
    EXPECT_TRUE(zotopa_test::WriteFile(log, Log(1)));
    CaptureStdout([&] { EXPECT_EQ(report.WriteTemporaryFile(), 0); });
    ZOTUnicodeString name;
    EXPECT_EQ(report_ZOTOPAMeasureStr::StreamFileName(report, name), ZOT_OK);
    stream = name.Str();
  }
};

TEST(SlaveMain, ParsesCachesAndWritesBack) {
  MasterReport m;
  const std::string out = m.dir.File("out");
  std::string printed;
  ASSERT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE", m.stream, out, m.log}, &printed), 0) << printed;
  EXPECT_NE(printed.find(" -- oper_ZOTOPAMeasure::RunSlave on \"" + m.log + "\" -> OK"),
            std::string::npos)
      << printed;
  EXPECT_EQ(Listing(out + "/Cache"), std::vector<std::string>{"Fw_one.log"});
  CaptureStdout([&] { EXPECT_EQ(m.report.ReadTemporaryFile(ZOTUnicodeString(m.stream)), 0); });
  EXPECT_GT(m.report._SectionList.Size(), 1);
  EXPECT_EQ(m.report._CSIList.Size(), 1);
  EXPECT_NE(m.report._CaseStudy, nullptr);
}

TEST(SlaveMain, WithoutOutputDirectoryTheCacheStepFails) {
  MasterReport m;
  std::string printed;
  EXPECT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE", m.stream}, &printed), 1);
  EXPECT_NE(printed.find("ZOTPLXnull"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(" -- oper_ZOTOPAMeasure::RunSlave on "), std::string::npos);
}

TEST(SlaveMain, RefusesAStreamThatNamesAnotherFile) {
  MasterReport m;
  const std::string copy = m.stream + ".copy";
  const std::string bytes = zotopa_test::ReadFile(m.stream);
  ASSERT_TRUE(zotopa_test::WriteFile(copy, bytes));
  std::string printed;
  EXPECT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE", copy, m.dir.File("out")}, &printed), 1);
  EXPECT_NE(printed.find("<* oper_ZOTOPAMeasure::main  stream names \"" + m.stream +
                         "\" instead of \"" + copy + "\""),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("RunSlave on"), std::string::npos) << "nothing parsed";
  EXPECT_EQ(zotopa_test::ReadFile(m.stream), bytes) << "nothing written back";
  EXPECT_EQ(zotopa_test::ReadFile(copy), bytes);
  std::remove(copy.c_str());
}

// A stream altered to name another log than the one the master gave: the
// slave neither reads that file nor copies it into Cache/.
TEST(SlaveMain, RefusesAStreamOfAnotherLogThanItsArgument) {
  MasterReport m;
  const std::string out = m.dir.File("out");
  const std::string given = m.dir.File("given.log");
  const std::string bytes = zotopa_test::ReadFile(m.stream);
  std::string printed;
  EXPECT_EQ(CallMain({"dsc_ZOTOPAMeasure_EXE", m.stream, out, given}, &printed), 1);
  EXPECT_NE(printed.find("<* oper_ZOTOPAMeasure::main  stream names the log \"" + m.log +
                         "\" instead of \"" + given + "\""),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("RunSlave on"), std::string::npos) << "nothing parsed";
  EXPECT_FALSE(fs::exists(out + "/Cache")) << "nothing copied";
  EXPECT_EQ(zotopa_test::ReadFile(m.stream), bytes) << "nothing written back";
}

// ---- The master side, without a host -----------------------------------

TEST(CreateThreadAndRun, WritesTheStreamAndFailsWithoutASite) {
  MasterReport m;
  std::remove(m.stream.c_str());
  std::string printed =
      CaptureStdout([&] { EXPECT_EQ(m.report.CreateThreadAndRun(nullptr), ZOT_FAIL); });
  EXPECT_TRUE(zotopa_test::FileExists(m.stream)) << "the stream is written first";
  EXPECT_EQ(printed.find("<* report_ZOTOPAMeasure::CreateThreadAndRun"), std::string::npos);
  EXPECT_NE(printed.find("<* ZOTPLXnull"), std::string::npos) << printed;

  // A report whose stream cannot be written says so for its log.
  std::remove(m.stream.c_str());
  auto top = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("@Deep")));
  ZOTechSet* inner = top.get();
  for (int depth = 0; depth < 100; ++depth) {
    auto next = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("@Deep")));
    inner->AddValue(next.get());
    inner = next.get();
  }
  m.report._SectionList.Append(top.get());
  printed = CaptureStdout([&] { EXPECT_EQ(m.report.CreateThreadAndRun(nullptr), ZOT_FAIL); });
  EXPECT_NE(
      printed.find("<* report_ZOTOPAMeasure::CreateThreadAndRun  stream file not written for \"" +
                   m.log + "\""),
      std::string::npos)
      << printed;
  EXPECT_FALSE(zotopa_test::FileExists(m.stream));
}

TEST(SlaveArguments, QuotedNameUsesTheStackUpTo125Characters) {
  using oper_ZOTOPAMeasure_Slave::QuotedName;
  for (size_t n : {size_t{0}, size_t{125}, size_t{126}, size_t{4000}}) {
    SCOPED_TRACE(n);
    const std::string text(n, 'p');
    QuotedName q(text);
    EXPECT_EQ(q.OnStack(), n <= 125);
    EXPECT_EQ(std::string(q.c_str()), "\"" + text + "\"");
  }
}

}  // namespace
