// End-to-end: the host vizoduvo out of memory. The test library
// libzotallocpreload.so, preloaded into the host, makes its n-th allocation
// fail (or every one from the n-th on), from the process's start to its end:
// the arguments, the checks, the console thread of --quiet, the run in
// process against a reference, the last lines. At positions spread over a
// whole run, the host must end by itself (never by a signal, as
// std::terminate would), with exit 0 and every output as a run without
// fault wrote it, or with a failure status and a line that says what the
// shortage cost; and leave no temporary name in its output directory and no
// run directory in TMPDIR.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "ZOTTestDir.h"
#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

using e2e::BuildDir;
using e2e::ReadFile;
using e2e::SourceDir;

// A file's text without the lines that tell the time of the run.
std::string Timeless(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Since report,", 0) == 0 || line.rfind("@Differential_DashBoard,", 0) == 0)
      continue;
    out += line + '\n';
  }
  return out;
}

struct HostRun {
  int status = -1;  // -1: ended by a signal
  std::string console;
  std::map<std::string, std::string> outputs;  // by path below the output directory
  std::vector<std::string> leftovers;
};

class HostOutOfMemory : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ZOTTestDir("vizoduvo-oom");
    const fs::path root = dir_->Path();
    fs::create_directories(root / "tmp");
    // The reference run, without fault.
    const HostRun ref = Go(root / "ref", {}, "");
    ASSERT_EQ(ref.status, 0) << ref.console;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // One run of the current examples into `out`, against the reference when
  // `reference` is given, with ZOT_TEST_ALLOC_FAIL=`fault` (none: empty).
  static HostRun Go(const fs::path& out, const std::optional<fs::path>& reference,
                    const std::string& fault) {
    const fs::path root = dir_->Path();
    fs::remove_all(out);
    std::vector<std::string> args = {(BuildDir() / "bin" / "vizoduvo").string(), "--quiet",
                                     "--output", out.string()};
    if (reference) args.insert(args.end(), {"--reference", reference->string()});
    args.push_back(
        (SourceDir() / "examples" / (reference ? "run-current" : "run-reference")).string());
    std::map<std::string, std::string> env = {
        {"TMPDIR", (root / "tmp").string()},
        {"ZOTOPAMEASURE_THREADS", "2"},
    };
    if (!fault.empty()) {
      env["ZOT_TEST_ALLOC_FAIL"] = fault;
      env["ZOT_TEST_ALLOC_SEEN"] = (root / "seen").string();
      env["LD_PRELOAD"] = (BuildDir() / "tests" / "libzotallocpreload.so").string();
      // Sanitizer builds: the preloaded library comes before their runtime.
      const char* asan = std::getenv("ASAN_OPTIONS");
      env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    }
    e2e::ChildIo io;
    io.stdoutPath = (root / "console").string();
    io.stderrToStdout = true;
    const pid_t pid = e2e::Start(args, io, env);
    HostRun run;
    run.status = pid < 0 ? -1 : e2e::WaitExit(pid);
    run.console = ReadFile(root / "console");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find(".tmp.") != std::string::npos || name.rfind(".zotcopy", 0) == 0)
        run.leftovers.push_back(it->path().string());
      if (it->is_regular_file())
        run.outputs[fs::relative(it->path(), out).string()] = Timeless(ReadFile(it->path()));
    }
    for (const auto& e : fs::directory_iterator(root / "tmp")) run.leftovers.push_back(e.path());
    return run;
  }

  // The allocations of a whole run, counted by the preloaded library.
  static long Allocations() {
    const HostRun counted = Go(fs::path(dir_->Path()) / "count", Reference(), "0:0");
    EXPECT_EQ(counted.status, 0) << counted.console;
    return std::atol(ReadFile(fs::path(dir_->Path()) / "seen").c_str());
  }

  static fs::path Reference() { return fs::path(dir_->Path()) / "ref"; }

  // Runs with the fault `count` from positions spread evenly over the run's
  // allocations (and the first few), and checks what each left.
  static void Sweep(long count) {
    const fs::path out = fs::path(dir_->Path()) / "out";
    const HostRun whole = Go(out, Reference(), "");
    ASSERT_EQ(whole.status, 0) << whole.console;
    const long total = Allocations();
    // A sanitizer runtime linked into the program (clang's) brings its own
    // operator new, which comes before any preloaded one.
    if (total == 0) GTEST_SKIP() << "the preloaded allocator is not the one in use";
    ASSERT_GT(total, 1000);
    constexpr long kPositions = 60;
    std::vector<long> positions = {1, 2, 3};
    for (long k = 1; k <= kPositions; ++k) positions.push_back(k * total / kPositions);
    for (long n : positions) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
      const HostRun run = Go(out, Reference(), std::to_string(n) + ":" + std::to_string(count));
      EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2)
          << "status " << run.status << "\n"
          << run.console;
      EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << run.console;
      if (run.status == 0) {
        // Every output as in a whole run, but for a cache copy that a line
        // names (a log without its copy does not fail the run).
        std::string lost;
        for (const auto& [name, text] : whole.outputs) {
          auto it = run.outputs.find(name);
          if (it != run.outputs.end() && it->second == text) continue;
          const bool named = name.rfind("Cache/", 0) == 0 && it == run.outputs.end() &&
                             run.console.find("/" + name + "\": ") != std::string::npos;
          if (!named) lost += " " + name;
        }
        EXPECT_EQ(lost, "") << "exit 0 with outputs lost:\n" << run.console;
      } else if (count == 1) {
        // The line that says why: a shortage named with what it cost, a
        // failure line naming a file, or the host's own last words.
        const bool said = run.console.find("out of memory") != std::string::npos ||
                          run.console.find("Cannot allocate memory") != std::string::npos ||
                          run.console.find(" FAILED \"") != std::string::npos ||
                          run.console.find("\" -> FAILED") != std::string::npos ||
                          run.console.find("bad_alloc") != std::string::npos;
        EXPECT_TRUE(said) << run.console;
      }
      if (testing::Test::HasFailure()) return;
    }
  }

  static ZOTTestDir* dir_;
};

ZOTTestDir* HostOutOfMemory::dir_ = nullptr;

TEST_F(HostOutOfMemory, OneAllocationFails) { Sweep(1); }

TEST_F(HostOutOfMemory, MemoryRunsOutForGood) { Sweep(-1); }

}  // namespace
