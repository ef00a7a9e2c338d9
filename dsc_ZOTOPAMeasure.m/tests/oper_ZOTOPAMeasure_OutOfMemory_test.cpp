// The whole in-process run out of memory: GlobalRun over two logs with a
// reference run, its n-th allocation failing, for every n until the run
// completes (the parse, the read-back and summing, the host's passes, the
// summary and differential output). Each position must end soundly: nothing
// thrown leaves GlobalRun; a failure is counted (the run's result or the
// site's count) and a failure line names the log or the file it cost; or,
// when no failure is counted, every output is the one of a run without
// fault. Nothing is left behind: no temporary name in the output directory,
// no stream file in the run's temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTAllocFault.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTSysCalls.h"
#include "oper_ZOTOPAMeasure.h"

namespace fs = std::filesystem;
using zotopa_test::CaptureStdout;
using zotopa_test::ReadFile;
using zotopa_test::SplitLines;
using zotopa_test::TempDir;

namespace {

std::string Example(const std::string& relative) {
  const char* source = std::getenv("ZOT_SOURCE_DIR");
  const fs::path root = source != nullptr
                            ? fs::path(source)
                            : fs::path(__FILE__).parent_path().parent_path().parent_path();
  return (root / "examples" / relative).string();
}

// Copies the example log `relative` to `to` with only its first `rows` CSI
// rows: every section is there, and the sweep stays short.
void CopyTrimmed(const std::string& relative, const std::string& to, int rows) {
  std::string text;
  int csiRows = -1;  // -1: before the CSI section
  for (const std::string& line : SplitLines(ReadFile(Example(relative)))) {
    if (line.rfind("@", 0) == 0) csiRows = line.rfind("@CSI,", 0) == 0 ? 0 : -1;
    if (csiRows >= 0 && line.rfind("@", 0) != 0 && csiRows++ >= rows) continue;
    text += line + "\n";
  }
  fs::create_directories(fs::path(to).parent_path());
  ASSERT_TRUE(zotopa_test::WriteFile(to, text));
}

// Every regular file below `dir`, by relative path, with its bytes; the
// line that holds the time of day is left out.
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string text;
    for (const std::string& line : SplitLines(ReadFile(it->path().string()))) {
      if (line.rfind("Since report,", 0) != 0) text += line + "\n";
    }
    files[fs::relative(it->path(), dir).string()] = text;
  }
  return files;
}

struct Outcome {
  bool escaped = false;  // something thrown left GlobalRun
  bool reached = false;  // the fault's allocation was reached
  long rc = ZOT_OK;
  int failures = 0;
  std::string console;
  std::map<std::string, std::string> files;  // the output directory
};

// A run in process over `logs` into `out`, with `reference` when not empty;
// with `fault`, the allocations from fault->first fail while GlobalRun runs.
// How a run goes: with parse-ahead threads or each log in its turn (0);
// with its streams kept, so that every log's results are read back from its
// stream file, or handed over in memory.
struct RunMode {
  const char* name;
  int threads;
  bool keepStreams;
};

void PrintTo(const RunMode& m, std::ostream* os) { *os << m.name; }

Outcome RunLogs(const std::vector<std::string>& logs, const std::string& out,
                const std::string& reference, const RunMode& mode,
                const ZOTAllocFault::Plan* fault = nullptr) {
  Outcome o;
  o.console = CaptureStdout([&] {
    VizoDuvo site;
    site._OutputDirectory = ZOTUnicodeString(out);
    if (!reference.empty()) {
      site._ReferenceDirectory = ZOTUnicodeString(reference);
      site._HasReference = 1;
    }
    for (const std::string& log : logs) site.AddFile(ZOTUnicodeString(log));
    site.SetRemoveStreamsAfterUse(!mode.keepStreams);
    oper_ZOTOPAMeasure oper;
    oper._ParseAheadThreads = mode.threads;
    {
      std::optional<ZOTAllocFault> failing;
      if (fault != nullptr) failing.emplace(*fault);
      try {
        o.rc = oper.GlobalRun(&site);
      } catch (...) {
        o.escaped = true;
      }
      o.reached = failing && failing->Reached();
    }
    o.failures = site.FailureCount();
  });
  o.files = FilesBelow(out);
  return o;
}

// The names of the files that `got` lacks, adds or holds otherwise than
// `want`; empty when both are the same.
std::string Differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& want) {
  std::string text;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      text += " missing " + name;
    } else if (it->second != bytes) {
      text += " changed " + name;
    }
  }
  for (const auto& [name, bytes] : got)
    if (want.count(name) == 0) text += " added " + name;
  return text;
}

// The failure lines and the ends of the files' runs of `console`.
std::string FailureLines(const std::string& console) {
  std::string text;
  for (const std::string& line : SplitLines(console))
    if (line.rfind("<*", 0) == 0 || line.rfind("<- ", 0) == 0) text += line + "\n";
  return text;
}

// True when some failure line of `console` names one of `paths` in quotes.
bool NamesOneOf(const std::string& console, const std::vector<std::string>& paths) {
  for (const std::string& line : SplitLines(console)) {
    if (line.rfind("<*", 0) != 0) continue;
    for (const std::string& p : paths) {
      if (line.find("\"" + p + "\"") != std::string::npos) return true;
    }
  }
  return false;
}

class OutOfMemory : public testing::TestWithParam<RunMode> {
 protected:
  void SetUp() override {
    logs_ = {dir_.File("logs/TC_Fillet.log"), dir_.File("logs/TC_Union.log")};
    CopyTrimmed("run-current/FwGeom/TC_Fillet.log", logs_[0], 3);
    CopyTrimmed("run-current/FwGeom/TC_Union.log", logs_[1], 2);
    // The reference: a run over other logs, one test case and some steps in
    // common.
    const std::vector<std::string> reference = {dir_.File("reflogs/TC_Fillet.log"),
                                                dir_.File("reflogs/TC_Offset.log")};
    CopyTrimmed("run-reference/FwGeom/TC_Fillet.log", reference[0], 2);
    CopyTrimmed("run-reference/FwGeom/TC_Offset.log", reference[1], 2);
    const Outcome ref = RunLogs(reference, dir_.File("ref"), "", RunMode{"", 0, false});
    ASSERT_EQ(ref.rc, ZOT_OK) << ref.console;
    baseline_ = RunLogs(logs_, dir_.File("base"), dir_.File("ref"), GetParam());
    ASSERT_EQ(baseline_.rc, ZOT_OK) << baseline_.console;
    ASSERT_EQ(baseline_.failures, 0) << baseline_.console;
    ASSERT_EQ(baseline_.files.count("ZOTOPAMeasure.Differential_DashBoard.csv"), 1u);
  }

  // Every path a failure line may name: the logs, every output file, and
  // the output directory for all its files at once.
  std::vector<std::string> Named(const std::string& out) const {
    std::vector<std::string> paths = logs_;
    paths.push_back(out);
    for (const auto& [name, text] : baseline_.files) paths.push_back(out + "/" + name);
    return paths;
  }

  // Sweeps the positions 1, 1 + stride, ... with `plan` (its `first` set to
  // each in turn) until the run completes, and checks what each left;
  // returns the last position.
  long Sweep(ZOTAllocFault::Plan plan, bool mustName, long stride = 1) {
    const std::string out = dir_.File("out");
    const std::string runTemp = ZOTRunTempDirectory().Str();
    for (long n = 1; n < 200000; n += stride) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      fs::remove_all(out);
      plan.first = n;
      const Outcome o = RunLogs(logs_, out, dir_.File("ref"), GetParam(), &plan);
      if (GetParam().keepStreams) {
        for (const std::string& name : ZOTTestDirNames(runTemp)) fs::remove(runTemp + "/" + name);
      }
      EXPECT_FALSE(o.escaped) << FailureLines(o.console);
      // Nothing left behind: no temporary name of a file written or copied
      // (a failed log may be cached under another name), no stream.
      for (const auto& [name, text] : o.files) {
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << "left in the output: " << name;
        EXPECT_EQ(name.find(".zotcopy."), std::string::npos) << "left in the output: " << name;
      }
      EXPECT_EQ(ZOTTestDirNames(runTemp), std::vector<std::string>{}) << "streams left";
      if (!o.reached) {
        EXPECT_EQ(o.rc, ZOT_OK);
        EXPECT_EQ(Differences(o.files, baseline_.files), "");
        return n;
      }
      if (o.rc == ZOT_OK && o.failures == 0) {
        // A shortage taken in its stride (a size hint, a thread less):
        // nothing of the run may be lost, but for a cache copy that a line
        // names (a log without its copy does not fail).
        std::map<std::string, std::string> want = baseline_.files;
        for (auto it = want.begin(); it != want.end();) {
          const bool named =
              it->first.rfind("Cache/", 0) == 0 && o.files.count(it->first) == 0 &&
              o.console.find("at \"" + out + "/" + it->first + "\": ") != std::string::npos;
          it = named ? want.erase(it) : std::next(it);
        }
        EXPECT_EQ(Differences(o.files, want), "") << "lost without a failure:\n"
                                                  << FailureLines(o.console);
      } else if (mustName) {
        EXPECT_TRUE(NamesOneOf(o.console, Named(out))) << "no failure line names a file:\n"
                                                       << FailureLines(o.console);
      }
      if (HasFailure()) return n;  // one position's report is enough
    }
    ADD_FAILURE() << "the run never completed";
    return 0;
  }

  // The sweep's thousands of runs need not reach the disk.
  ZOTSysCallOverride<int (*)(int)> noFsync_{ZOTSysCallTable.fsync, [](int) { return 0; }};
  ZOTSysCallOverride<int (*)(int, off_t, off_t, unsigned)> noWriteback_{
      ZOTSysCallTable.sync_file_range, [](int, off_t, off_t, unsigned) { return 0; }};
  TempDir dir_{"outofmemory"};
  std::vector<std::string> logs_;
  Outcome baseline_;
};

// One allocation fails at each position in turn (every position of a run
// in turn; every third of a run parsed ahead, whose positions move from run
// to run).
TEST_P(OutOfMemory, EachAllocationThatFailsEndsSoundly) {
  const long positions = Sweep({.count = 1}, true, GetParam().threads == 0 ? 1 : 3);
  EXPECT_GT(positions, 500) << "the sweep reached the whole run";
}

// Memory runs out for good at every fourth position: every allocation from
// there fails, those of the failure lines too, which then may not be
// printed; the rest holds.
TEST_P(OutOfMemory, MemoryThatRunsOutForGoodEndsSoundly) { Sweep({.count = -1}, false, 4); }

INSTANTIATE_TEST_SUITE_P(Run, OutOfMemory,
                         testing::Values(RunMode{"InTurn", 0, false}, RunMode{"Ahead2", 2, false},
                                         RunMode{"InTurnStreamsKept", 0, true},
                                         RunMode{"Ahead2StreamsKept", 2, true}),
                         [](const testing::TestParamInfo<RunMode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
