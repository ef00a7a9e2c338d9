// End-to-end tests of the built programs: the host vizoduvo run on the
// example logs, in process and with slave processes, and its command line.
//
// The programs and the examples are found as E2eSupport.h says.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "E2eSupport.h"
#include "ZOTTestDir.h"
#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

// The seven files a run with a reference writes, under the default base name.
const std::vector<std::string>& SummaryFiles() {
  static const std::vector<std::string> files = {
      "ZOTOPAMeasure.CaseStudies.csv", "ZOTOPAMeasure.Steps.csv",
      "ZOTOPAMeasure.StepsDashBoard.csv", "ZOTOPAMeasure.DashBoard.csv"};
  return files;
}
const std::vector<std::string>& DifferentialFiles() {
  static const std::vector<std::string> files = {"ZOTOPAMeasure.Differential_CaseStudies.csv",
                                                 "ZOTOPAMeasure.Differential_StepsDashBoard.csv",
                                                 "ZOTOPAMeasure.Differential_DashBoard.csv"};
  return files;
}

using e2e::BuildDir;
using e2e::Examples;
using e2e::Host;
using e2e::ReadFile;
using e2e::Slave;
using e2e::SourceDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory of its own for one test, removed at its end.
class TempDir {
 public:
  TempDir() : dir_("vizoduvo-e2e"), path_(dir_.Path()) {}
  const fs::path& path() const { return path_; }

 private:
  ZOTTestDir dir_;
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs `program` with `args`, no shell, standard output and error captured
// in files of `dir`; `env` entries are added to (or replace) the environment.
RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& dir, const std::map<std::string, std::string>& env = {}) {
  static int serial = 0;
  ++serial;
  fs::path outPath = dir / ("stdout." + std::to_string(serial));
  fs::path errPath = dir / ("stderr." + std::to_string(serial));
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::ChildIo io;
  io.stdoutPath = outPath.string();
  io.stderrPath = errPath.string();
  RunResult r;
  const pid_t pid = e2e::Start(argv, io, env);
  if (pid < 0) {
    r.err = "posix_spawn failed";
    return r;
  }
  r.status = e2e::WaitExit(pid);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// The logs of an example run, in the order the host visits them: every
// regular file below the directory, sorted by path.
std::vector<std::string> ExampleLogs(const std::string& run) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(Examples() / run))
    if (e.is_regular_file()) files.push_back(fs::absolute(e.path()).lexically_normal().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Checks that stdout holds, for every log in order, its start line, its
// parse's closing line and its end line ending in OK.
void ExpectEveryFileOk(const std::string& out, const std::vector<std::string>& logs) {
  std::vector<std::string> lines = Lines(out);
  std::vector<std::string> started;
  for (const std::string& l : lines) {
    const std::string start = "-> Start of oper_ZOTOPAMeasure::Run  \"";
    if (l.rfind(start, 0) == 0)
      started.push_back(l.substr(start.size(), l.size() - start.size() - 1));
  }
  EXPECT_EQ(started, logs) << "start lines, in visiting order";
  for (const std::string& log : logs) {
    std::string end = "<- End of oper_ZOTOPAMeasure::Run  \"" + log + "\" -> OK";
    EXPECT_NE(std::find(lines.begin(), lines.end(), end), lines.end()) << "missing: " << end;
    bool closed = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(" -- oper_ZOTOPAMeasure::RunSlave on ", 0) == 0 &&
             l.find(log) != std::string::npos && l.size() >= 5 &&
             l.compare(l.size() - 5, 5, "-> OK") == 0;
    });
    EXPECT_TRUE(closed) << "no closing RunSlave line ending in OK for " << log;
  }
}

// A file's lines without those that hold the run's date or age, which
// differ between two runs of the same logs.
std::vector<std::string> DatelessLines(const fs::path& p) {
  std::vector<std::string> kept;
  for (const std::string& l : Lines(ReadFile(p))) {
    if (l.rfind("When report,", 0) == 0 || l.rfind("Since report,", 0) == 0 ||
        l.rfind("@Differential_DashBoard,", 0) == 0)
      continue;
    kept.push_back(l);
  }
  return kept;
}

// The example runs, made once for the whole suite: the reference run, then
// the current run compared with it, in process and with two slaves.
class ExampleRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path& d = dir_->path();
    // A fixed clock: the date lines are then the same in every run.
    env_ = {{"SOURCE_DATE_EPOCH", "1798761600"}};
    ref_ = RunProgram(
        Host(), {"--output", (d / "reference").string(), (Examples() / "run-reference").string()},
        d, env_);
    inProcess_ = RunProgram(Host(),
                            {"--output", (d / "inprocess").string(), "--reference",
                             (d / "reference").string(), (Examples() / "run-current").string()},
                            d, env_);
    outOfProcess_ = RunProgram(
        Host(),
        {"--output", (d / "outofprocess").string(), "--reference", (d / "reference").string(),
         "--options", "OutOfProcess=2", (Examples() / "run-current").string()},
        d, env_);
    // Slaves started through a launcher found on PATH, which runs a script
    // that starts each slave as a child of its own (the slave's parent is
    // then not the host, as under a scheduler), their run directory made
    // under a directory of the test's own.
    fs::create_directory(d / "shared");
    const fs::path step = d / "step";
    std::ofstream(step) << "#!/bin/sh\n\"$@\"\nexit $?\n";
    fs::permissions(step, fs::perms::owner_all);
    launched_ = RunProgram(
        Host(),
        {"--output", (d / "launched").string(), "--reference", (d / "reference").string(),
         "--options", "OutOfProcess=2", "--launcher", "env  ZOT_VIA=launcher " + step.string(),
         "--shared-temp", (d / "shared").string(), (Examples() / "run-current").string()},
        d, env_);
    // Slaves started through a wrapper script that runs each as a child of
    // its own (not exec): the slave's parent is then not its master.
    const fs::path wrapper = d / "wrapper";
    std::ofstream(wrapper) << "#!/bin/sh\n\"" << fs::absolute(Slave()).string()
                           << "\" \"$@\"\nexit $?\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    wrapped_ = RunProgram(Host(),
                          {"--output", (d / "wrapped").string(), "--reference",
                           (d / "reference").string(), "--options", "OutOfProcess=2", "--slave",
                           wrapper.string(), (Examples() / "run-current").string()},
                          d, env_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path Out(const char* name) { return dir_->path() / name; }

  static TempDir* dir_;
  static std::map<std::string, std::string> env_;
  static RunResult ref_, inProcess_, outOfProcess_, launched_, wrapped_;
};
TempDir* ExampleRunTest::dir_ = nullptr;
std::map<std::string, std::string> ExampleRunTest::env_;
RunResult ExampleRunTest::ref_, ExampleRunTest::inProcess_, ExampleRunTest::outOfProcess_,
    ExampleRunTest::launched_, ExampleRunTest::wrapped_;

TEST_F(ExampleRunTest, EveryRunSucceedsForEveryFile) {
  struct Case {
    const char* name;
    const RunResult& result;
    const char* run;
  } cases[] = {{"reference", ref_, "run-reference"},
               {"in process", inProcess_, "run-current"},
               {"out of process", outOfProcess_, "run-current"},
               {"through a launcher", launched_, "run-current"},
               {"through a wrapper", wrapped_, "run-current"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.status, 0) << c.result.err;
    ExpectEveryFileOk(c.result.out, ExampleLogs(c.run));
    EXPECT_EQ(c.result.out.find("<* "), std::string::npos) << "failure line in:\n" << c.result.out;
  }
}

TEST_F(ExampleRunTest, WritesTheSummaryAndDifferentialFiles) {
  for (const std::string& f : SummaryFiles())
    EXPECT_TRUE(fs::is_regular_file(Out("reference") / f)) << "reference run lacks " << f;
  for (const char* run : {"inprocess", "outofprocess", "launched", "wrapped"}) {
    SCOPED_TRACE(run);
    for (const auto* list : {&SummaryFiles(), &DifferentialFiles()})
      for (const std::string& f : *list) {
        EXPECT_TRUE(fs::is_regular_file(Out(run) / f)) << "missing " << f;
        std::string text = ReadFile(Out(run) / f);
        EXPECT_FALSE(text.empty()) << f << " is empty";
        for (const std::string& l : Lines(text)) {
          EXPECT_TRUE(l.size() >= 1 && l.back() == ',')
              << f << ": line not ended by a comma: " << l;
        }
      }
    // Every log is kept in the cache under its framework's name.
    for (const std::string& log : ExampleLogs("run-current")) {
      fs::path p(log);
      std::string cached = p.parent_path().filename().string() + "_" + p.filename().string();
      EXPECT_TRUE(fs::is_regular_file(Out(run) / "Cache" / cached)) << "not cached: " << cached;
    }
  }
  // The current run's own figures: one line per test case, one per step.
  std::vector<std::string> cases = Lines(ReadFile(Out("inprocess") / SummaryFiles()[0]));
  EXPECT_EQ(cases.size(), 1 + ExampleLogs("run-current").size());
}

// Each slave announces its stream file; only the out-of-process run has any.
TEST_F(ExampleRunTest, OnlyTheOutOfProcessRunStartsSlaves) {
  auto slaves = [](const std::string& out) {
    std::vector<std::string> lines = Lines(out);
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("  ReportFileName = \"", 0) == 0;
    });
  };
  EXPECT_EQ(slaves(inProcess_.out), 0);
  EXPECT_EQ(slaves(outOfProcess_.out), static_cast<long>(ExampleLogs("run-current").size()))
      << outOfProcess_.out;
  EXPECT_EQ(slaves(launched_.out), static_cast<long>(ExampleLogs("run-current").size()))
      << launched_.out;
  EXPECT_EQ(slaves(wrapped_.out), static_cast<long>(ExampleLogs("run-current").size()))
      << wrapped_.out;
  // The slaves' stream files lay in the shared directory, which the run
  // leaves as it found it.
  EXPECT_NE(launched_.out.find("  ReportFileName = \"" + Out("shared").string() + "/vizoduvo."),
            std::string::npos)
      << launched_.out;
  EXPECT_TRUE(fs::is_empty(Out("shared")));
}

TEST_F(ExampleRunTest, InProcessAndOutOfProcessGiveTheSameContent) {
  for (const auto* list : {&SummaryFiles(), &DifferentialFiles()})
    for (const std::string& f : *list) {
      SCOPED_TRACE(f);
      EXPECT_EQ(DatelessLines(Out("inprocess") / f), DatelessLines(Out("outofprocess") / f));
      EXPECT_EQ(ReadFile(Out("outofprocess") / f), ReadFile(Out("launched") / f));
      EXPECT_EQ(ReadFile(Out("outofprocess") / f), ReadFile(Out("wrapped") / f));
    }
}

TEST_F(ExampleRunTest, DifferentialRowsCoverEveryStatus) {
  std::string text = ReadFile(Out("inprocess") / DifferentialFiles()[0]);
  EXPECT_NE(text.find("\nComparable,"), std::string::npos);
  EXPECT_NE(text.find("\nREG NO DATA,FwMesh.tst,TC_Smooth,"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNEW Referential,FwMesh.tst,TC_Decimate,"), std::string::npos) << text;
}

// Command-line errors: one line of reason on stderr, nothing on stdout,
// exit 2, and no log read.
TEST(HostCommandLine, HelpPrintsUsageAndExitsZero) {
  TempDir t;
  RunResult r = RunProgram(Host(), {"--help"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: vizoduvo --output DIR"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(HostCommandLine, VersionPrintsAndExitsZero) {
  TempDir t;
  RunResult r = RunProgram(Host(), {"--version"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("vizoduvo ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// The exit statuses that --help gives are the README's, word for word.
TEST(HostCommandLine, HelpAndReadmeAgreeOnExitStatus) {
  TempDir t;
  RunResult r = RunProgram(Host(), {"--help"}, t.path());
  const size_t at = r.out.find("Exit status:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string block = r.out.substr(at);
  EXPECT_NE(ReadFile(SourceDir() / "README.md").find(block), std::string::npos)
      << "README.md lacks:\n"
      << block;
}

TEST(HostCommandLine, UsageErrorsExitTwo) {
  TempDir t;
  std::string out = (t.path() / "out").string();
  std::string log = (Examples() / "run-reference").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {log},
      {"--output", out},
      {"--output"},
      {"--output", out, "--bogus", log},
      {"--output", out, "--slave-timeout", "soon", log},
      {"--output", out, "--slave-timeout", "-1", log},
      {"--output", out, "--no-dump=yes", log},
      {"--output", out, "--reference"},
      {"--output", out, "--options", "OutOfProcess=x", log},
      {"--output", out, "--options", "OutOfProcess=", log},
      {"--output", out, "--options", "Section=@CSI", log},
      {"--output", out, "--options", "OutOfProcess=2 MySections=@CSI", log},
      {"--output", out, "--options", "verbose", log},
      {"--output", out, "--launcher", " \t ", log},
      {"--output", out, "--shared-temp", "", log},
      {"--output", out, "--batch", "0", log},
      {"--output", out, "--batch", "some", log},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    RunResult r = RunProgram(Host(), args, t.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // One line naming the problem, then where to look; not the whole usage.
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("vizoduvo: ", 0), 0u) << r.err;
    EXPECT_EQ(lines[1], "Try 'vizoduvo --help'.");
    EXPECT_FALSE(fs::exists(out)) << "a refused run made its output directory";
  }
}

// Several logs per slave process (through a launcher by default, or
// --batch N) give the run that one slave per log gives: the same files byte
// for byte, the same console lines (slaves print side by side: compared
// sorted, each stream file's name aside) and the same status, also when a
// log fails.
TEST(HostRun, BatchSizesGiveTheSameRun) {
  TempDir t;
  const fs::path logs = t.path() / "logs";
  fs::copy(Examples() / "run-current", logs, fs::copy_options::recursive);
  fs::create_directory(t.path() / "shared");
  const fs::path step = t.path() / "step";
  std::ofstream(step) << "#!/bin/sh\n\"$@\"\nexit $?\n";
  fs::permissions(step, fs::perms::owner_all);
  const std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", "1798761600"}};
  auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    for (std::string& line : lines) {
      const size_t end = line.find(".ZOTPLXStream");
      if (end != std::string::npos) line = "stream " + line.substr(end);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const fs::path faults = BuildDir() / "tests" / "libzotfaultpreload.so";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const fs::path bad = logs / "FwGeom" / "TC_Offset.log";
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a log fails" : "all well");
    // A log whose open fails in its slave (the host does not open it).
    std::map<std::string, std::string> runEnv = env;
    if (failing) {
      if (!fs::exists(faults)) GTEST_SKIP() << "no " << faults;
      runEnv["LD_PRELOAD"] = faults.string();
      runEnv["ZOT_TEST_FAULT"] = "open:EIO:1:1:TC_Offset.log";
      runEnv["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    }
    const std::string tag = failing ? "fail" : "well";
    std::vector<RunResult> runs;
    const std::vector<std::vector<std::string>> batches = {{"--batch", "1"}, {"--batch", "4"}, {}};
    for (size_t k = 0; k < batches.size(); ++k) {
      const fs::path out = t.path() / (tag + std::to_string(k));
      std::vector<std::string> args = {
          "--output",   out.string(),  "--options",     "OutOfProcess=2",
          "--launcher", step.string(), "--shared-temp", (t.path() / "shared").string()};
      args.insert(args.end(), batches[k].begin(), batches[k].end());
      args.push_back(logs.string());
      runs.push_back(RunProgram(Host(), args, t.path(), runEnv));
      EXPECT_EQ(runs[k].status, failing ? 1 : 0) << runs[k].err;
      if (k == 0) continue;
      SCOPED_TRACE(k);
      EXPECT_EQ(sortedLines(runs[k].out), sortedLines(runs[0].out));
      EXPECT_EQ(runs[k].err, runs[0].err);
      for (const std::string& f : SummaryFiles())
        EXPECT_EQ(ReadFile(out / f), ReadFile(t.path() / (tag + "0") / f)) << f;
    }
    if (failing) {
      EXPECT_NE(runs[0].out.find("<* dsc_ZOTOPAMeasure_EXE failed on \"" + bad.string() +
                                 "\": exit status 1"),
                std::string::npos)
          << runs[0].out;
    }
  }
}

TEST(HostCommandLine, RunStopsBeforeAnyLogOnBadPaths) {
  TempDir t;
  fs::path file = t.path() / "a-file";
  std::ofstream(file) << "not a directory\n";
  std::string logs = (Examples() / "run-reference").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"output is a regular file", {"--output", file.string(), logs}, "not a directory"},
      {"output below a regular file", {"--output", (file / "sub").string(), logs}, "output"},
      {"missing module",
       {"--output", (t.path() / "o1").string(), "--module", (t.path() / "none.so").string(), logs},
       "cannot load module"},
      {"module without factory",
       {"--output", (t.path() / "o2").string(), "--module",
        (BuildDir() / "lib" / "libzotplatform.so").string(), logs},
       "dsc_ZOTOPAMeasure_Create"},
      {"missing input",
       {"--output", (t.path() / "o3").string(), (t.path() / "nope").string()},
       "no such input"},
      {"missing reference",
       {"--output", (t.path() / "o4").string(), "--reference", (t.path() / "noref").string(), logs},
       "reference"},
      {"slave not executable",
       {"--output", (t.path() / "o5").string(), "--slave", file.string(), logs},
       "slave"},
      {"reference is the output directory",
       {"--output", (t.path() / "o6").string(), "--reference", (t.path() / "." / "o6").string(),
        logs},
       "is the output directory itself"},
      {"launcher not on PATH",
       {"--output", (t.path() / "o7").string(), "--options", "OutOfProcess=2", "--launcher",
        "no-such-launcher-here --exact", logs},
       "launcher \"no-such-launcher-here\" not found on PATH"},
      {"launcher not executable",
       {"--output", (t.path() / "o8").string(), "--options", "OutOfProcess=2", "--launcher",
        file.string(), logs},
       "is not an executable file"},
      {"shared directory is a file",
       {"--output", (t.path() / "o9").string(), "--shared-temp", file.string(), logs},
       "--shared-temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunProgram(Host(), c.args, t.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << "the module ran: " << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(file), "not a directory\n");
  for (const char* o : {"o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"}) {
    EXPECT_FALSE(fs::exists(t.path() / o)) << o << ": a refused run made its output directory";
  }
}

// An output directory below the input directory: a second run must not read
// the first run's summary files or cached logs as logs.
TEST(HostFileWalk, LeavesOutTheOutputDirectory) {
  TempDir t;
  fs::path in = t.path() / "logs";
  fs::copy(Examples() / "run-reference", in, fs::copy_options::recursive);
  fs::path out = in / "zz-out";  // sorts after the logs
  std::vector<std::string> logs;
  for (const auto& e : fs::recursive_directory_iterator(in))
    if (e.is_regular_file()) logs.push_back(e.path().lexically_normal().string());
  std::sort(logs.begin(), logs.end());

  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    // The output named through a path that is not canonical.
    RunResult r = RunProgram(
        Host(), {"--output", (in / "FwGeom" / ".." / "zz-out").string(), in.string()}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectEveryFileOk(r.out, logs);
    EXPECT_EQ(r.out.find("zz-out/"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(fs::is_directory(out / "Cache"));
}

TEST(HostFileWalk, FilesAreVisitedInTheOrderGiven) {
  TempDir t;
  std::vector<std::string> logs = ExampleLogs("run-reference");
  std::vector<std::string> reversed(logs.rbegin(), logs.rend());
  std::vector<std::string> args = {"--output", (t.path() / "out").string(), "--no-dump"};
  args.insert(args.end(), reversed.begin(), reversed.end());
  RunResult r = RunProgram(Host(), args, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectEveryFileOk(r.out, reversed);
  EXPECT_FALSE(fs::exists(t.path() / "out" / SummaryFiles()[0])) << "--no-dump wrote a summary";
}

TEST(HostRun, BaseNameComesFromXupLogName) {
  TempDir t;
  RunResult r = RunProgram(
      Host(), {"--output", (t.path() / "out").string(), (Examples() / "run-reference").string()},
      t.path(), {{"XUP_LOG_NAME", "nightly"}});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* suffix :
       {".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv", ".DashBoard.csv"})
    EXPECT_TRUE(fs::is_regular_file(t.path() / "out" / (std::string("nightly") + suffix)))
        << suffix;
}

TEST(HostRun, TemporaryDirectoryIsRemovedUnlessKept) {
  TempDir t;
  fs::path tmp = t.path() / "tmp";
  fs::create_directory(tmp);
  std::string logs = (Examples() / "run-reference" / "FwGeom").string();
  auto entries = [&] {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(tmp)) v.push_back(e.path());
    return v;
  };
  for (const char* options : {"", "OutOfProcess=1"}) {
    SCOPED_TRACE(options);
    RunResult r =
        RunProgram(Host(), {"--output", (t.path() / "out").string(), "--options", options, logs},
                   t.path(), {{"TMPDIR", tmp.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(entries().empty()) << "temporary files left in " << tmp;
  }
  RunResult r = RunProgram(Host(), {"--output", (t.path() / "out").string(), "--keep-temp", logs},
                           t.path(), {{"TMPDIR", tmp.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<fs::path> kept = entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(r.err.find(kept[0].string()), std::string::npos) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(kept[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Kept, the stream files of the three logs stay too (a run removes each
  // once read back).
  size_t streams = 0;
  for (const auto& e : fs::directory_iterator(kept[0]))
    streams += e.path().string().ends_with(".ZOTPLXStream");
  EXPECT_EQ(streams, 3u);

  // Kept when none was made: said so, with no empty path (and none made
  // just to be named).
  fs::remove_all(kept[0]);
  const fs::path none = t.path() / "no-logs";
  fs::create_directory(none);
  const fs::path notADirectory = t.path() / "a-file";
  std::ofstream(notADirectory) << "x";
  for (const auto& [what, input, tmpdir] :
       {std::tuple{"no logs", none.string(), tmp.string()},
        std::tuple{"TMPDIR unusable", logs, notADirectory.string()}}) {
    SCOPED_TRACE(what);
    r = RunProgram(Host(), {"--output", (t.path() / "out").string(), "--keep-temp", input},
                   t.path(), {{"TMPDIR", tmpdir}});
    EXPECT_NE(r.err.find("vizoduvo: no temporary directory was made\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("kept"), std::string::npos) << r.err;
    EXPECT_TRUE(entries().empty());
  }
}

// A slave that never ends is killed after the time limit; the run goes on.
TEST(HostRun, SlaveTimeLimitEndsAHangingSlave) {
  TempDir t;
  fs::path slave = t.path() / "hanging-slave";
  std::ofstream(slave) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(slave, fs::perms::owner_all);
  std::string log = (Examples() / "run-reference" / "FwGeom" / "TC_Union.log").string();
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunProgram(Host(),
                           {"--output", (t.path() / "out").string(), "--options", "OutOfProcess=1",
                            "--slave", slave.string(), "--slave-timeout", "1", log},
                           t.path());
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_LT(seconds, 30) << "the slave was not stopped";
  EXPECT_NE(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("<- End of oper_ZOTOPAMeasure::Run  \"" + log + "\""), std::string::npos)
      << r.out;
}

// What a launcher reports is the slave's: a launcher's 128+N tells that the
// slave ended by signal N, and at the time limit the launcher gets SIGTERM
// (its slave with it). Either way the log fails and the run exits 1.
TEST(HostRun, ALaunchersStatusIsTheSlaves) {
  TempDir t;
  auto script = [&t](const char* name, const std::string& body) {
    fs::path p = t.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  const std::string log = (Examples() / "run-reference" / "FwGeom" / "TC_Union.log").string();
  struct Case {
    const char* what;
    std::string launcher;
    std::vector<std::string> more;
    std::string reason;
  } cases[] = {
      {"launcher passes a signal on",
       script("killed", "exit 137\n"),
       {},
       "ended by signal 9 (launcher exit status 137)"},
      {"launcher fails itself", script("refuses", "exit 1\n"), {}, "exit status 1"},
      {"hung slave, launcher ended at the limit",
       script("passes", "exec \"$@\"\n"),
       {"--slave", script("hangs", "exec sleep 60\n"), "--slave-timeout", "1"},
       "killed after the time limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--output",   (t.path() / "out").string(),
                                     "--options",  "OutOfProcess=1",
                                     "--launcher", c.launcher};
    args.insert(args.end(), c.more.begin(), c.more.end());
    args.push_back(log);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram(Host(), args, t.path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("<* dsc_ZOTOPAMeasure_EXE failed on \"" + log + "\": " + c.reason),
              std::string::npos)
        << r.out;
  }
}

// The standard streams a run may be given: a standard output whose reader
// has gone (`| head`), descriptors closed by the caller (`>&-`), a slave
// started with all three closed (by a wrapper here). The console lines stop;
// the run goes on, writes every file and exits as usual, leaving nothing in
// its temporary directory and no temporary name in Cache/.
TEST(HostRun, BrokenOrClosedStandardStreams) {
  TempDir t;
  const fs::path tmp = t.path() / "tmp";
  fs::create_directory(tmp);
  const std::string logs = (Examples() / "run-reference").string();
  const fs::path ref = t.path() / "ref";
  ASSERT_EQ(RunProgram(Host(), {"--output", ref.string(), logs}, t.path()).status, 0);
  const fs::path closing = t.path() / "closing-slave";
  std::ofstream(closing) << "#!/bin/sh\nexec \"" << fs::absolute(Slave()).string()
                         << "\" \"$@\" <&- >&- 2>&-\n";
  fs::permissions(closing, fs::perms::owner_all);

  const std::string done = "vizoduvo: 6 log(s) read, 6 named a test case, 0 failed; exit 0";
  const std::vector<std::string> slaves = {"--options", "OutOfProcess=2"};
  const std::vector<std::string> verdict = {"--options", "OutOfProcess=2", "--reference",
                                            ref.string(), "--verdict"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool readerGone;          // standard output: a pipe whose reader has gone
    std::vector<int> closed;  // descriptors the host starts without
    std::string lastLine;     // of standard error, when it is open
  } cases[] = {
      {"reader gone, in process", {}, true, {}, done},
      {"reader gone, slaves", slaves, true, {}, done},
      {"reader gone, slaves, --quiet", {"--quiet", "--options", "OutOfProcess=2"}, true, {}, done},
      {"reader gone, --verdict", verdict, true, {}, "vizoduvo: verdict exit 0; exit 0"},
      {"standard output closed, in process", {}, false, {1}, done},
      {"standard output closed, slaves", slaves, false, {1}, done},
      {"all three closed, slaves", slaves, false, {0, 1, 2}, ""},
      {"slave started with all three closed",
       {"--options", "OutOfProcess=2", "--slave", closing.string()},
       false,
       {},
       done},
  };
  // A build of some programs only (the ThreadSanitizer step) has no verdict.
  const bool hasVerdict = fs::exists(BuildDir() / "bin" / "vizoduvo-verdict");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.args == verdict && !hasVerdict) continue;
    const fs::path out = t.path() / ("out" + std::to_string(++n));
    std::vector<std::string> argv = {Host().string(), "--output", out.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(logs);
    e2e::ChildIo io;
    io.closed = c.closed;
    const std::string errPath = (t.path() / ("err" + std::to_string(n))).string();
    if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) io.stderrPath = errPath;
    int fds[2] = {-1, -1};
    if (c.readerGone) {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      close(fds[0]);
      io.stdoutFd = fds[1];
    } else if (c.closed.empty()) {
      io.stdoutPath = (t.path() / ("stdout" + std::to_string(n))).string();
    }
    const pid_t pid = e2e::Start(argv, io, {{"TMPDIR", tmp.string()}});
    if (fds[1] >= 0) close(fds[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(e2e::WaitExit(pid), 0) << ReadFile(errPath);
    if (!c.lastLine.empty()) {
      const std::vector<std::string> err = Lines(ReadFile(errPath));
      EXPECT_FALSE(err.empty() || err.back() != c.lastLine) << ReadFile(errPath);
    }
    // The slaves' results reached the tables: the reference run's, line for
    // line (but for the dates).
    for (const std::string& f : SummaryFiles()) {
      EXPECT_EQ(DatelessLines(out / f), DatelessLines(ref / f)) << f;
    }
    if (c.args == verdict) {
      for (const std::string& f : DifferentialFiles())
        EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
    }
    size_t cached = 0;
    for (const auto& e : fs::directory_iterator(out / "Cache")) {
      EXPECT_EQ(e.path().filename().string().find(".zotcopy."), std::string::npos) << e.path();
      ++cached;
    }
    EXPECT_EQ(cached, 6u);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the run's temporary directory is left";
  }
}

// Under --quiet a log gone before its parse (its open finds no file, made
// here by the fault library) is still named: by its end line, the only one
// that names it.
TEST(HostRun, QuietNamesALogGoneBeforeItsParse) {
  TempDir t;
  const fs::path logs = fs::absolute(Examples() / "run-reference" / "FwGeom").lexically_normal();
  const fs::path faults = BuildDir() / "tests" / "libzotfaultpreload.so";
  // A build of some programs only (the ThreadSanitizer step) has no fault
  // library.
  if (!fs::exists(faults)) GTEST_SKIP() << "no " << faults;
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunResult r = RunProgram(
      Host(), {"--output", (t.path() / "out").string(), "--quiet", logs.string()}, t.path(),
      {{"LD_PRELOAD", faults.string()},
       {"ZOT_TEST_FAULT", "open:ENOENT:1:1:TC_Union.log"},
       // Sanitizer builds: the preloaded library comes before their runtime.
       {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "<- End of oper_ZOTOPAMeasure::Run  \"" + (logs / "TC_Union.log").string() +
                       "\" -> FAILED\n<* VizoDuvo->Run  FAILED \n");
}

// In process no slave starts: a launcher is then only noted, not used.
TEST(HostRun, ALauncherWithoutSlavesIsNoted) {
  TempDir t;
  const std::string log = (Examples() / "run-reference" / "FwGeom" / "TC_Union.log").string();
  RunResult r = RunProgram(
      Host(), {"--output", (t.path() / "out").string(), "--launcher", "env", log}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vizoduvo: note: --launcher has no effect without OutOfProcess=N"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("  ReportFileName = "), std::string::npos) << r.out;
}

TEST(SlaveProgram, HandsItsArgumentsToTheModule) {
  TempDir t;
  RunResult r = RunProgram(Slave(), {}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("<* Not enough arguments for oper_ZOTOPAMeasure::main()"), std::string::npos)
      << r.out << r.err;
}

TEST(SlaveProgram, RefusesAStreamOutsideAPrivateDirectory) {
  TempDir t;
  fs::path open = t.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  RunResult r =
      RunProgram(Slave(), {(open / "x.ZOTPLXStream").string(), t.path().string()}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("private"), std::string::npos) << r.err;
}

}  // namespace
