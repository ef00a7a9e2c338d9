// System-call faults in a whole run of the host: one table of faults
// {call, errno, first call, count} made, through the system-call table, on
// every file a run writes (the stream file, each summary and differential
// file, the cache copy) and every file it reads (a log, the stream file, the
// reference files), in process and with slaves. The test library
// libzotfaultpreload.so is preloaded into the host and its slaves and makes
// the fault ZOT_TEST_FAULT names.
//
// A fault that loses nothing (a short write, an interrupted call) leaves the
// run as a clean one. Any other gives a line naming the file with the
// system's reason and the exit status 1 when the run lost something (an
// output file, a log's results); the previous run's file of that name is not
// left in the output directory (it holds this run's files only), and
// no temporary name is left in the output directory, its Cache/ or TMPDIR.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "E2eSupport.h"
#include "ZOTTestDir.h"
#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

using e2e::BuildDir;
using e2e::ReadFile;
using e2e::SourceDir;

const char* const kOutputs[] = {
    "ZOTOPAMeasure.CaseStudies.csv",
    "ZOTOPAMeasure.Steps.csv",
    "ZOTOPAMeasure.StepsDashBoard.csv",
    "ZOTOPAMeasure.DashBoard.csv",
    "ZOTOPAMeasure.Differential_CaseStudies.csv",
    "ZOTOPAMeasure.Differential_StepsDashBoard.csv",
    "ZOTOPAMeasure.Differential_DashBoard.csv",
};
const char* const kReferenceInputs[] = {
    "ZOTOPAMeasure.CaseStudies.csv",
    "ZOTOPAMeasure.StepsDashBoard.csv",
    "ZOTOPAMeasure.DashBoard.csv",
};
constexpr const char* kPrevious = "previous run,\n";
constexpr const char* kOutOfProcess = "OutOfProcess=2";

// A file's text with the lines that tell the time of the run or of the
// reference replaced by "<time>".
std::string Timeless(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const bool time =
        line.rfind("Since report,", 0) == 0 || line.rfind("@Differential_DashBoard,", 0) == 0;
    out += time ? std::string("<time>") : line;
    out += '\n';
  }
  return out;
}

struct RunResult {
  int status = -1;
  std::string console;  // standard output and error
  int hits = 0;         // calls the fault changed, in the host and its slaves
  std::map<std::string, std::string> outputs;  // by name, timeless
  std::vector<std::string> leftovers;          // temporary names left behind
};

struct Fault {
  const char* call;
  const char* error;  // an errno name, or "short"
  int first;
  int count;
  int errnum;  // its value (0 for "short" and "EINTR": nothing is lost)
};

// One run of the current examples against the reference run, in a fresh
// directory whose output directory holds a previous run's files.
class FaultRun {
 public:
  FaultRun() : dir_("vizoduvo-faults"), root_(dir_.Path()) {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "out");
    for (const char* name : kOutputs) std::ofstream(root_ / "out" / name) << kPrevious;
  }
  const fs::path& root() const { return root_; }
  fs::path Out(const std::string& name) const { return root_ / "out" / name; }

  RunResult Go(const fs::path& reference, const std::string& options, const std::string& fault,
               const std::string& threads = "", bool keepTemp = false) {
    std::vector<std::string> args = {(BuildDir() / "bin" / "vizoduvo").string(), "--output",
                                     Out("").string(), "--reference", reference.string()};
    if (keepTemp) args.push_back("--keep-temp");
    if (!options.empty()) args.insert(args.end(), {"--options", options});
    args.push_back((SourceDir() / "examples" / "run-current").string());

    std::map<std::string, std::string> env = {
        {"TMPDIR", (root_ / "tmp").string()},
        {"ZOT_TEST_FAULT", fault},
        {"ZOT_TEST_FAULT_HITS", (root_ / "hits").string()},
        {"LD_PRELOAD", (BuildDir() / "tests" / "libzotfaultpreload.so").string()},
    };
    if (!threads.empty()) env["ZOTOPAMEASURE_THREADS"] = threads;
    // Sanitizer builds: the preloaded library comes before their runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";

    RunResult run;
    run.status = Spawn(args, env);
    run.console = ReadFile(root_ / "console");
    std::istringstream hits(ReadFile(root_ / "hits"));
    for (int n = 0; hits >> n;) run.hits += n;
    for (const char* name : kOutputs) {
      if (fs::exists(Out(name))) run.outputs[name] = Timeless(ReadFile(Out(name)));
    }
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      // The run's temporary directory is left only when it was to be kept.
      if (name.find(".tmp.") != std::string::npos || name.rfind(".zotcopy", 0) == 0 ||
          (!keepTemp && e.path().parent_path() == root_ / "tmp")) {
        run.leftovers.push_back(e.path().string());
      }
    }
    return run;
  }

 private:
  // Runs `args` without a shell, with `env` added to the environment;
  // standard output and error go to root/console. The exit status, or -1.
  int Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    e2e::ChildIo io;
    io.stdoutPath = (root_ / "console").string();
    io.stderrToStdout = true;
    const pid_t pid = e2e::Start(args, io, env);
    return pid < 0 ? -1 : e2e::WaitExit(pid);
  }

  ZOTTestDir dir_;
  fs::path root_;
};

// Where a fault is made, and what the run must then show.
struct Target {
  std::string name;
  std::string pathPart;      // the files whose calls fail
  std::string options = "";  // module options
  std::string threads = "";  // ZOTOPAMEASURE_THREADS: "1" parses the logs in turn
  bool keepTemp = false;     // --keep-temp: in process, the stream files are written then
  std::string shown = "";    // the end of the path that the failure line names
  std::string lost = "";     // the output file the run cannot write
  bool loses = true;         // a failure loses something: exit status 1
  bool same = false;         // a failure loses nothing: every output as in a clean run
  std::vector<Fault> faults;
};

// The reference run, once for the whole program.
class FaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = new ZOTTestDir("vizoduvo-faults-ref");
    const fs::path ref = fs::path(reference_->Path()) / "ref";
    const std::string cmd =
        "'" + (BuildDir() / "bin" / "vizoduvo").string() + "' --output '" + ref.string() + "' '" +
        (SourceDir() / "examples" / "run-reference").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FaultRun clean;
    clean_ = new RunResult(clean.Go(ref, "", ""));
    ASSERT_EQ(clean_->status, 0) << clean_->console;
    ASSERT_EQ(clean_->outputs.size(), std::size(kOutputs)) << clean_->console;
  }
  static void TearDownTestSuite() {
    std::printf("%d faults made in whole runs\n", made_);
    delete clean_;
    delete reference_;
  }
  static fs::path Reference() { return fs::path(reference_->Path()) / "ref"; }

  // Makes every fault of `target` in its own run and checks what it shows.
  void Check(const Target& target) {
    for (const Fault& f : target.faults) {
      const std::string spec = std::string(f.call) + ":" + f.error + ":" + std::to_string(f.first) +
                               ":" + std::to_string(f.count) + ":" + target.pathPart;
      SCOPED_TRACE(target.name + " [" + target.options + "] " + spec);
      FaultRun r;
      const RunResult run =
          r.Go(Reference(), target.options, spec, target.threads, target.keepTemp);
      ++made_;
      EXPECT_GE(run.hits, 1) << "the fault was never made\n" << run.console;
      EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "a temporary name was left";
      if (f.errnum == 0) {
        EXPECT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(run.outputs, clean_->outputs);
        EXPECT_EQ(run.console.find("<*"), std::string::npos) << run.console;
        continue;
      }
      EXPECT_EQ(run.status, target.loses ? 1 : 0) << run.console;
      bool named = false;
      std::istringstream lines(run.console);
      const std::string reason = std::string(": ") + std::strerror(f.errnum);
      for (std::string line; std::getline(lines, line);) {
        named = named || (line.find(target.shown + "\"") != std::string::npos &&
                          line.find(reason) != std::string::npos);
      }
      EXPECT_TRUE(named) << "no line names " << target.shown << " with \"" << reason << "\"\n"
                         << run.console;
      if (!target.lost.empty()) {
        EXPECT_FALSE(fs::exists(r.Out(target.lost))) << "the previous run's file is left";
        std::map<std::string, std::string> others = run.outputs, expected = clean_->outputs;
        others.erase(target.lost);
        expected.erase(target.lost);
        EXPECT_EQ(others, expected) << "every other file is written";
      }
      if (target.same) {
        EXPECT_EQ(run.outputs, clean_->outputs) << "nothing is lost";
      }
    }
  }

  static ZOTTestDir* reference_;
  static RunResult* clean_;
  static int made_;
};
ZOTTestDir* FaultsTest::reference_ = nullptr;
RunResult* FaultsTest::clean_ = nullptr;
int FaultsTest::made_ = 0;

// The faults of a file that is written whole.
const std::vector<Fault> kWriteFaults = {
    {"open", "EACCES", 1, 1, EACCES},  // the temporary file is not made
    {"write", "ENOSPC", 1, -1, ENOSPC}, {"write", "EFBIG", 1, 1, EFBIG},
    {"write", "short", 1, -1, 0},       {"write", "EINTR", 1, 3, 0},
    {"fsync", "EIO", 1, 1, EIO},        {"close", "EIO", 1, 1, EIO},
    {"rename", "ENOSPC", 1, 1, ENOSPC},
};
// The faults of a file that is read.
const std::vector<Fault> kReadFaults = {
    {"open", "EACCES", 1, 1, EACCES}, {"read", "EIO", 1, 1, EIO},
    {"read", "EIO", 2, 1, EIO},  // after every byte was read, at the end
    {"read", "short", 1, -1, 0},      {"read", "EINTR", 1, 2, 0},
};

std::vector<Fault> Without(std::vector<Fault> faults, std::string_view call) {
  std::erase_if(faults, [call](const Fault& f) { return f.call == call; });
  return faults;
}

TEST_F(FaultsTest, EverySummaryAndDifferentialFile) {
  for (const char* name : kOutputs) {
    Check({.name = name,
           .pathPart = std::string("/out/") + name,
           .shown = std::string("/out/") + name,
           .lost = name,
           .faults = kWriteFaults});
  }
}

// In process (where a stream file is written only when the run keeps it) the
// parse's results are summed from memory when the stream file fails; out of
// process they are lost with it.
// The first log's stream is the first one written only when the logs are
// parsed in turn; parsed ahead on several threads, every stream fails.
TEST_F(FaultsTest, TheStreamFile) {
  const std::vector<Fault> writes = Without(kWriteFaults, "fsync");  // not flushed
  Check({.name = "stream written",
         .pathPart = ".ZOTPLXStream",
         .threads = "1",
         .keepTemp = true,
         .shown = "/TC_Fillet.log",
         .loses = false,
         .same = true,
         .faults = writes});
  Check({.name = "stream read back",
         .pathPart = ".ZOTPLXStream",
         .threads = "1",
         .keepTemp = true,
         .shown = "/TC_Fillet.log",
         .loses = false,
         .same = true,
         .faults = {{"open", "EACCES", 2, 1, EACCES},
                    {"read", "EIO", 1, 1, EIO},
                    {"read", "EIO", 2, 1, EIO},
                    {"read", "short", 1, -1, 0},
                    {"read", "EINTR", 1, 2, 0}}});
  Check({.name = "every stream written, logs parsed ahead",
         .pathPart = ".ZOTPLXStream",
         .threads = "4",
         .keepTemp = true,
         .shown = "/TC_Tetra.log",
         .loses = false,
         .same = true,
         .faults = {{"open", "EACCES", 1, -1, EACCES},
                    {"write", "ENOSPC", 1, -1, ENOSPC},
                    {"rename", "ENOSPC", 1, -1, ENOSPC}}});
  Check({.name = "every stream read back, logs parsed ahead",
         .pathPart = ".ZOTPLXStream",
         .threads = "4",
         .keepTemp = true,
         .shown = "/TC_Tetra.log",
         .loses = false,
         .same = true,
         .faults = {{"read", "EIO", 1, -1, EIO}}});
  Check({.name = "stream written by the master",
         .pathPart = ".ZOTPLXStream",
         .options = kOutOfProcess,
         .shown = "/TC_Fillet.log",
         .faults = Without(writes, "open")});
  Check({.name = "stream read by the slaves",
         .pathPart = ".ZOTPLXStream",
         .options = kOutOfProcess,
         .shown = ".ZOTPLXStream",
         .faults = Without(kReadFaults, "open")});
}

TEST_F(FaultsTest, ALog) {
  for (const char* options : {"", kOutOfProcess}) {
    Check({.name = "log",
           .pathPart = "/FwGeom/TC_Union.log",
           .options = options,
           .shown = "/FwGeom/TC_Union.log",
           .faults = kReadFaults});
  }
}

TEST_F(FaultsTest, EveryReferenceFile) {
  for (const char* name : kReferenceInputs) {
    const std::string differential =
        std::string("ZOTOPAMeasure.Differential_") + (name + std::strlen("ZOTOPAMeasure."));
    Check({.name = name,
           .pathPart = std::string("/ref/") + name,
           .shown = std::string("/ref/") + name,
           .lost = differential,
           .faults = kReadFaults});
  }
}

// The cache copy's result changes nothing in the run: its failure is named
// with the reason, and the outputs are those of a clean run.
TEST_F(FaultsTest, TheCacheCopy) {
  for (const char* options : {"", kOutOfProcess}) {
    const Target source = {.name = "copy from the log",
                           .pathPart = "/FwGeom/TC_Union.log",
                           .options = options,
                           .shown = "/Cache/FwGeom_TC_Union.log",
                           .loses = false,
                           .same = true,
                           .faults = {{"copy_file_range", "EIO", 1, 1, EIO},
                                      {"copy_file_range", "ENOSPC", 2, 1, ENOSPC},
                                      {"copy_file_range", "EXDEV", 1, -1, 0},
                                      {"copy_file_range", "short", 1, -1, 0},
                                      {"copy_file_range", "EINTR", 1, 2, 0}}};
    Check(source);
    Target copy = source;
    copy.name = "copy into the cache";
    copy.pathPart = "/Cache/";  // the first copy made
    // Parsed ahead, logs whose cached names differ are copied as their
    // parses end: in turn, the first copy made is the first log's.
    copy.threads = "1";
    copy.shown = "/Cache/FwGeom_TC_Fillet.log";
    copy.faults = {{"mkostemp", "ENOSPC", 1, 1, ENOSPC},
                   {"close", "EIO", 1, 1, EIO},
                   {"link", "EIO", 1, 1, EIO}};
    Check(copy);
  }
}

}  // namespace
