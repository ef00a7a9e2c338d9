// Faults of the summary and differential output made through the system-call
// table: a full disk, an I/O error, a short write, a failed flush to the
// disk, close or rename of one file. That file is named with the reason, the
// run counts a failure, the previous file under its name is kept whole, no
// temporary file and no descriptor is left, and every other file is written
// as in a clean run.

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "ZOTOPAMeasure_SummaryFixture.h"
#include "ZOTSysFault.h"
#include "summary/ZOTOPAMeasure_Summary.h"

namespace {

using namespace summary_test;

int OpenDescriptors() { return static_cast<int>(Entries("/proc/self/fd").size()); }

const char* const kSuffixes[] = {
    ".CaseStudies.csv",
    ".Steps.csv",
    ".StepsDashBoard.csv",
    ".DashBoard.csv",
    ".Differential_CaseStudies.csv",
    ".Differential_StepsDashBoard.csv",
    ".Differential_DashBoard.csv",
};

// A run with a reference run beside it; the files it wrote by suffix.
struct ReferencedRun {
  SummaryRun reference;
  SummaryRun run;
  ReferencedRun() {
    oper_ZOTOPAMeasure referenceOper;
    FillSmallRun(referenceOper);
    reference.Dump(referenceOper);
    run.site._ReferenceDirectory = ZOTUnicodeString(reference.dir.Path());
    run.site._HasReference = 1;
  }
  void Dump() {
    oper_ZOTOPAMeasure oper;
    FillSmallRun(oper);
    run.Dump(oper);
  }
  // The files' texts, the lines that tell the time of the run or of the
  // reference replaced by "<time>".
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* suffix : kSuffixes) {
      if (!run.Has(suffix)) continue;
      std::string text;
      for (const std::string& line : Lines(run.Read(suffix))) {
        const bool time =
            line.rfind("Since report,", 0) == 0 || line.rfind("@Differential_DashBoard,", 0) == 0;
        text += time ? "<time>\n" : line;
      }
      files[suffix] = text;
    }
    return files;
  }
};

struct WriteFaultCase {
  const char* name;
  ZOTSysFault::Call call;
  int error;  // 0: a short write, which loses nothing
};

TEST(OutputFaults, OneFileLostLeavesTheOthersAndFailsTheRun) {
  ReferencedRun clean;
  clean.Dump();
  ASSERT_EQ(clean.run.site.FailureCount(), 0) << clean.run.console;
  const std::map<std::string, std::string> expected = clean.Files();
  ASSERT_EQ(expected.size(), std::size(kSuffixes));

  const WriteFaultCase faults[] = {
      // clang-format off
      {"disk full", ZOTSysFault::Write, ENOSPC},
      {"EIO on write", ZOTSysFault::Write, EIO},
      {"file too large", ZOTSysFault::Write, EFBIG},
      {"short writes", ZOTSysFault::Write, 0},
      {"fsync fails", ZOTSysFault::Fsync, EIO},
      {"close fails", ZOTSysFault::Close, EIO},
      {"rename fails", ZOTSysFault::Rename, EIO},
      {"temporary not made", ZOTSysFault::Open, ENOSPC},
      // clang-format on
  };
  for (const char* suffix : kSuffixes) {
    for (const WriteFaultCase& f : faults) {
      SCOPED_TRACE(std::string(suffix) + ": " + f.name);
      ReferencedRun r;
      const std::string target = r.run.Path(suffix);
      const std::string previous = "previous run,\n";
      ASSERT_TRUE(zotopa_test::WriteFile(target, previous));
      const int descriptors = OpenDescriptors();
      {
        ZOTSysFault fault(f.call, {.pathPart = target, .count = -1, .error = f.error});
        r.Dump();
        EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
      }
      EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
      std::set<std::string> names;
      for (const char* s : kSuffixes) names.insert(ZOTOPAMeasure_BaseName().Str() + s);
      EXPECT_EQ(Entries(r.run.dir.Path()), names) << "no temporary file left";

      std::map<std::string, std::string> files = r.Files();
      if (f.error == 0) {
        EXPECT_EQ(files, expected);
        EXPECT_EQ(r.run.site.FailureCount(), 0);
        EXPECT_EQ(r.run.console.find("FAILED"), std::string::npos) << r.run.console;
        continue;
      }
      const std::string line =
          "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"" + target +
          "\": " + std::strerror(f.error) + "\n";
      EXPECT_NE(r.run.console.find(line), std::string::npos) << r.run.console;
      EXPECT_EQ(r.run.console.find("FAILED"), r.run.console.rfind("FAILED")) << r.run.console;
      EXPECT_EQ(r.run.site.FailureCount(), 1) << "a lost output file fails the run";
      EXPECT_EQ(files[suffix], previous) << "the previous file is kept whole";
      files[suffix] = expected.at(suffix);
      EXPECT_EQ(files, expected) << "every other file is written";
    }
  }
}

// A reference file whose read fails mid-way is not taken as a shorter
// table: its differential file is not written, the run fails, and the other
// differential files are.
TEST(OutputFaults, ReferenceReadErrorFailsOnlyItsDifferentialFile) {
  const struct {
    const char* reference;
    const char* differential;
  } cases[] = {
      {".CaseStudies.csv", ".Differential_CaseStudies.csv"},
      {".StepsDashBoard.csv", ".Differential_StepsDashBoard.csv"},
      {".DashBoard.csv", ".Differential_DashBoard.csv"},
  };
  ReferencedRun clean;
  clean.Dump();
  const std::map<std::string, std::string> expected = clean.Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    ReferencedRun r;
    const std::string referencePath = r.reference.Path(c.reference);
    const int descriptors = OpenDescriptors();
    {
      ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = referencePath, .error = EIO});
      r.Dump();
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_NE(r.run.console.find("read error in \"" + referencePath + "\": " + std::strerror(EIO)),
              std::string::npos)
        << r.run.console;
    EXPECT_GE(r.run.site.FailureCount(), 1);
    std::map<std::string, std::string> files = r.Files();
    EXPECT_EQ(files.count(c.differential), 0u);
    std::map<std::string, std::string> others = expected;
    others.erase(c.differential);
    EXPECT_EQ(files, others);
  }
}

}  // namespace
