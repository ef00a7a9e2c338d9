// The summary output driver and the ".CaseStudies.csv" table: file names and
// the base name, which files are written when, failures that end the
// summary without spoiling earlier files, the table's cleaning and sums.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ZOTOPAMeasure_SummaryFixture.h"
#include "ZOTWriteFileAtomically.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "summary/ZOTOPAMeasure_CaseStudiesTable.h"
#include "summary/ZOTOPAMeasure_Summary.h"

namespace {

using namespace summary_test;
using zotopa_test::FileExists;
using zotopa_test::ReadFile;
using zotopa_test::WriteFile;

// A ".CaseStudies.csv" line from its 30 cells (missing ones empty).
std::string CaseStudyLine(std::vector<std::string> cells) {
  cells.resize(30);
  std::string line;
  for (const std::string& c : cells) line += c + ",";
  return line + "\n";
}

const char* kFailed = "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"";

TEST(CaseStudiesTable, HeaderAndRowsInSetOrder) {
  oper_ZOTOPAMeasure oper;
  AddCaseStudy(oper, {{"Framework", "FW"},
                      {"TestCases", "T1"},
                      {"DataURL", "d/u"},
                      {"Who", "me"},
                      {"Elapsed_ms", "480"},
                      {"ModulesBytes", "9"}});
  AddCaseStudy(oper, {{"TestCases", "T2"}, {"CPU_ms", "7"}});
  AddCaseStudy(oper, {{"TestCases", "T2"}, {"CPU_ms", "7"}});  // same keys: not merged
  SummaryRun run;
  run.Dump(oper);
  std::vector<std::string> first(30), second(30);
  first[0] = "FW", first[1] = "T1", first[2] = "d/u", first[9] = "me", first[10] = "480",
  first[29] = "9";
  second[1] = "T2", second[11] = "7";
  EXPECT_EQ(run.Read(".CaseStudies.csv"), std::string(CaseStudiesHeader()) + CaseStudyLine(first) +
                                              CaseStudyLine(second) + CaseStudyLine(second));
}

TEST(CaseStudiesTable, CleaningOfQuotesAndCommas) {
  struct Case {
    const char* held;
    const char* cell;
  };
  const Case cases[] = {
      {"\"a,b\"", "a_b"}, {"ab\"c", "ab_c"}, {"\"", "_"},          {"\"\"", ""},
      {"\"abc", "_abc"},  {"abc\"", "abc_"}, {"\"\"x\"\"", "_x_"}, {"1,024", "1_024"},
      {"plain", "plain"}, {",", "_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    std::string text = c.held;
    ZOTOPAMeasure_CleanCaseStudyText(text);
    EXPECT_EQ(text, c.cell);
  }

  // The same in the file, under a key column and a value column.
  oper_ZOTOPAMeasure oper;
  for (const Case& c : cases) AddCaseStudy(oper, {{"Framework", c.held}, {"Elapsed_ms", c.held}});
  SummaryRun run;
  run.Dump(oper);
  std::string expected = CaseStudiesHeader();
  for (const Case& c : cases) {
    std::vector<std::string> cells(30);
    cells[0] = c.cell;
    cells[10] = c.cell;
    expected += CaseStudyLine(cells);
  }
  EXPECT_EQ(run.Read(".CaseStudies.csv"), expected);
}

// Numbers are read from the start of a text as sscanf "%lld" reads them.
TEST(CaseStudiesTable, NumbersReadLikeScanfLld) {
  const char* texts[] = {"12.7",
                         "-5",
                         "n/a",
                         "12ms",
                         "abc",
                         " 7",
                         "\t\n+3x",
                         "-",
                         "+",
                         "",
                         "- 5",
                         "0x10",
                         "007",
                         "-0",
                         "9223372036854775807",
                         "-9223372036854775808",
                         "9223372036854775808",
                         "-9223372036854775809",
                         "123456789012345678901234567890",
                         "999999999999999999",
                         "-999999999999999999",
                         "1000000000000000000",
                         "-1000000000000000000x",
                         "0000000000000000000042",
                         "1_024"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    long long expected = 0;
    std::sscanf(t, "%lld", &expected);
    EXPECT_EQ(ZOTOPAMeasure_ScanLongLong(t), expected);
  }
}

TEST(CaseStudiesTable, ValueColumnSumsAndCreationTimes) {
  oper_ZOTOPAMeasure oper;
  AddCaseStudy(oper, {{"Framework", "1000"}, {"Elapsed_ms", "12.7"}, {"CPU_ms", "12ms"}}, 100);
  AddCaseStudy(oper, {{"Framework", "2000"}, {"Elapsed_ms", "-5"}, {"CPU_ms", "abc"}}, 200);
  AddCaseStudy(oper, {{"Elapsed_ms", "n/a"}, {"CPU_ms", "\"30\""}}, -1);  // no creation time
  // An element that is not a record gives no line and adds nothing, yet counts.
  auto* nested = new ZOTechSet(std::string_view("nested"));
  oper._CaseStudies->AddValue(nested);
  nested->Release();

  ZOTOPAMeasure_SummaryFigures figures;
  ZOTOPAMeasure_PrepareCaseStudyFigures(*oper._CaseStudies, figures);
  ZOTechSetOfChar text;
  ZOTOPAMeasure_BuildCaseStudiesTable(*oper._CaseStudies, figures, text);
  EXPECT_EQ(figures.caseStudyCount, 4u);
  EXPECT_EQ(figures.creationTimeSum, 300);
  ASSERT_EQ(figures.columnSums.size(), 30u);
  EXPECT_EQ(figures.columnSums[0], 0) << "key columns are never summed";
  EXPECT_EQ(figures.columnSums[10], 12 - 5 + 0);
  EXPECT_EQ(figures.columnSums[11], 12 + 0 + 30) << "the cleaned text is what is summed";
  EXPECT_EQ(Lines(std::string(text.View())).size(), 4u);
}

// Written to a file as it is built, a few lines at a time, the table has
// the bytes and the sums of the table built in memory, for a table of many
// times the lines gathered before each write.
TEST(CaseStudiesTable, WrittenAsBuiltGivesTheSameBytesAndSums) {
  oper_ZOTOPAMeasure oper;
  const std::string longText(200, 'x');
  for (int i = 0; i < 2000; ++i) {
    AddCaseStudy(oper,
                 {{"Framework", "FW" + std::to_string(i)},
                  {"TestCases", longText},
                  {"Elapsed_ms", std::to_string(i)}},
                 i);
  }
  ZOTOPAMeasure_SummaryFigures inMemory;
  ZOTOPAMeasure_PrepareCaseStudyFigures(*oper._CaseStudies, inMemory);
  ZOTechSetOfChar text;
  ZOTOPAMeasure_BuildCaseStudiesTable(*oper._CaseStudies, inMemory, text);
  ASSERT_GT(text.Size(), size_t{4} * 64 * 1024) << "several chunks";

  zotopa_test::TempDir dir;
  const std::string path = dir.File("table.csv");
  ZOTOPAMeasure_SummaryFigures written;
  ZOTOPAMeasure_PrepareCaseStudyFigures(*oper._CaseStudies, written);
  ASSERT_EQ(ZOTWriteFileAtomically(ZOTUnicodeString(path),
                                   [&](ZOTAtomicFile& file) {
                                     ZOTOPAMeasure_BuildCaseStudiesTable(*oper._CaseStudies,
                                                                         written, file);
                                     return true;
                                   }),
            0);
  EXPECT_EQ(ReadFile(path), text.Str());
  EXPECT_EQ(written.columnSums, inMemory.columnSums);
  EXPECT_EQ(written.creationTimeSum, inMemory.creationTimeSum);
}

TEST(SummaryDriver, FourFilesEveryLineEndsWithCommaLineFeed) {
  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  SummaryRun run;
  run.Dump(oper);
  EXPECT_EQ(run.console, "");
  for (const char* suffix :
       {".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv", ".DashBoard.csv"}) {
    SCOPED_TRACE(suffix);
    const std::string text = run.Read(suffix);
    ASSERT_FALSE(text.empty());
    for (const std::string& line : Lines(text)) {
      ASSERT_GE(line.size(), 2u);
      EXPECT_EQ(line.substr(line.size() - 2), ",\n") << line;
    }
  }
  // Nothing else is left in the directory, no temporary file in particular.
  const std::string base = ZOTOPAMeasure_BaseName().Str();
  EXPECT_EQ(Entries(run.dir.Path()),
            (std::set<std::string>{base + ".CaseStudies.csv", base + ".Steps.csv",
                                   base + ".StepsDashBoard.csv", base + ".DashBoard.csv"}));
  EXPECT_NE(oper._StepsDashBoard, nullptr);
  EXPECT_NE(oper._DashBoard, nullptr);
}

// Each line has the expected number of cells for a reader of the CSV format.
TEST(SummaryDriver, PythonCsvReadsTheExpectedCells) {
  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  AddCaseStudy(oper, {{"Framework", "\"a,b\""}, {"TestCases", "ab\"c"}, {"With", "\""}});
  AddCSISet(oper, {Step("\"Compute\"", "Op", "Solve", {{"ELPS(ms)", "5"}})});
  SummaryRun run;
  run.Dump(oper);
  struct Case {
    const char* suffix;
    std::vector<int> counts;
  };
  const Case cases[] = {
      {".CaseStudies.csv", std::vector<int>(4, 31)},
      {".Steps.csv", std::vector<int>(4, 22)},
      {".StepsDashBoard.csv", std::vector<int>(4, 19)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(PythonCsvCellCounts(run.Path(c.suffix)), c.counts);
  }
  const std::vector<int> dashboard = PythonCsvCellCounts(run.Path(".DashBoard.csv"));
  ASSERT_EQ(dashboard.size(), Lines(run.Read(".DashBoard.csv")).size());
  for (int n : dashboard) EXPECT_EQ(n, 3);

  // A dashboard with an elapsed sum of 0 has its one-comma line: two cells.
  oper_ZOTOPAMeasure idle;
  AddCaseStudy(idle, {{"Framework", "FW"}});
  SummaryRun idleRun;
  idleRun.Dump(idle);
  const std::vector<int> idleCounts = PythonCsvCellCounts(idleRun.Path(".DashBoard.csv"));
  ASSERT_GE(idleCounts.size(), 2u);
  EXPECT_EQ(idleCounts[1], 2);
  for (size_t i = 0; i < idleCounts.size(); ++i) {
    if (i != 1) {
      EXPECT_EQ(idleCounts[i], 3) << i;
    }
  }
}

TEST(SummaryDriver, WhatIsWrittenWhen) {
  {
    SCOPED_TRACE("empty case-studies set, empty CSI list: header and dashboard only");
    oper_ZOTOPAMeasure oper;
    EnsureCaseStudies(oper);
    SummaryRun run;
    run.Dump(oper);
    EXPECT_EQ(run.Read(".CaseStudies.csv"), CaseStudiesHeader());
    EXPECT_FALSE(run.Has(".Steps.csv"));
    EXPECT_FALSE(run.Has(".StepsDashBoard.csv"));
    EXPECT_TRUE(run.Has(".DashBoard.csv"));
    EXPECT_EQ(oper._StepsDashBoard, nullptr);
    EXPECT_NE(oper._DashBoard, nullptr);
  }
  {
    SCOPED_TRACE("no case-studies set: nothing, even with CSI sets");
    oper_ZOTOPAMeasure oper;
    AddCSISet(oper, {Step("C", "T", "N", {{"ELPS(ms)", "1"}})});
    SummaryRun run;
    run.Dump(oper);
    EXPECT_TRUE(Entries(run.dir.Path()).empty());
    EXPECT_EQ(oper._StepsDashBoard, nullptr);
    EXPECT_EQ(oper._DashBoard, nullptr);
  }
  {
    SCOPED_TRACE("a site without output directory: nothing");
    oper_ZOTOPAMeasure oper;
    FillSmallRun(oper);
    SummaryRun run;
    run.site._OutputDirectory = ZOTUnicodeString("");
    run.Dump(oper);
    EXPECT_TRUE(Entries(run.dir.Path()).empty());
    EXPECT_EQ(oper._DashBoard, nullptr);
  }
  {
    SCOPED_TRACE("null operator or site: the null-pointer hook, nothing written");
    oper_ZOTOPAMeasure oper;
    FillSmallRun(oper);
    SummaryRun run;
    report_ZOTOPAMeasure report(nullptr);
    std::string console = zotopa_test::CaptureStdout([&] {
      report.GlobalDump(nullptr, &run.site);
      report.GlobalDump(&oper, nullptr);
    });
    EXPECT_EQ(Lines(console).size(), 2u) << console;
    EXPECT_TRUE(Entries(run.dir.Path()).empty());
  }
}

TEST(SummaryDriver, SecondDumpReplacesTheOperatorsRecords) {
  // A fixed clock: the dashboard's "Since report" line would otherwise differ
  // between two dumps that fall on each side of a second.
  ASSERT_EQ(setenv("SOURCE_DATE_EPOCH", "1798761600", 1), 0);
  struct ClockReset {
    ~ClockReset() { unsetenv("SOURCE_DATE_EPOCH"); }
  } clockReset;
  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  SummaryRun first;
  first.Dump(oper);
  SummaryRun second;
  second.Dump(oper);
  ASSERT_NE(oper._StepsDashBoard, nullptr);
  EXPECT_EQ(oper._StepsDashBoard->SizeOfValue(), 2);
  for (const char* suffix :
       {".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv", ".DashBoard.csv"}) {
    EXPECT_EQ(first.Read(suffix), second.Read(suffix)) << suffix;
  }
  // A later summary without steps keeps no records of the earlier one.
  oper._CollectedCSI.RemoveAll(1);
  SummaryRun third;
  third.Dump(oper);
  EXPECT_EQ(oper._StepsDashBoard, nullptr);
  EXPECT_NE(oper._DashBoard, nullptr);
}

// With a reference run, the differential output follows the summary and
// reads the reference run's summary files back.
TEST(SummaryDriver, ReferenceRunGivesTheDifferentialFiles) {
  oper_ZOTOPAMeasure reference;
  FillSmallRun(reference);
  SummaryRun referenceRun;
  referenceRun.Dump(reference);

  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  SummaryRun run;
  run.site._ReferenceDirectory = ZOTUnicodeString(referenceRun.dir.Path());
  run.site._HasReference = 1;
  run.Dump(oper);
  EXPECT_EQ(run.console.find("ZOTFOpen FAILED"), std::string::npos) << run.console;
  for (const char* suffix : {".Differential_CaseStudies.csv", ".Differential_StepsDashBoard.csv",
                             ".Differential_DashBoard.csv"}) {
    EXPECT_TRUE(run.Has(suffix)) << suffix;
  }
}

// The reference flag calls the differential output after the summary,
// whatever became of it, but never for a site that is not usable.
TEST(SummaryDriver, DifferentialFollowsWhateverBecameOfTheSummary) {
  enum Setup { kNoOutputDirectory, kFirstFileFails };
  struct Case {
    const char* what;
    Setup setup;
    bool differential;
  };
  const Case cases[] = {
      {"no output directory", kNoOutputDirectory, false},
      {".CaseStudies.csv cannot be opened", kFirstFileFails, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oper_ZOTOPAMeasure oper;
    FillSmallRun(oper);
    SummaryRun reference;
    SummaryRun run;
    run.site._ReferenceDirectory = ZOTUnicodeString(reference.dir.Path());
    run.site._HasReference = 1;
    std::string outDir = run.dir.Path();
    if (c.setup == kNoOutputDirectory) outDir.clear();
    if (c.setup == kFirstFileFails) {
      ASSERT_TRUE(WriteFile(run.dir.File("plain"), "x"));
      outDir = run.dir.File("plain") + "/out";
    }
    run.site._OutputDirectory = ZOTUnicodeString(outDir);
    run.Dump(oper);
    const size_t banner = run.console.find("Generating  Differential_CaseStudies");
    EXPECT_EQ(banner != std::string::npos, c.differential) << run.console;
    if (c.setup == kNoOutputDirectory) {
      EXPECT_EQ(run.console, "");
    }
    if (c.setup == kFirstFileFails) {
      EXPECT_EQ(run.console.find(kFailed), 0u) << "the failure line comes first";
    }
    EXPECT_FALSE(run.Has(".CaseStudies.csv"));
    EXPECT_EQ(oper._DashBoard != nullptr, c.setup == kFirstFileFails);
  }
}

// An output directory below a regular file cannot hold files, even for root:
// every file fails with its reason, and the records are made all the same.
TEST(SummaryDriver, UnwritableDirectoryFailsEveryFileWithItsReason) {
  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  SummaryRun run;
  ASSERT_TRUE(WriteFile(run.dir.File("plain"), "x"));
  const std::string outDir = run.dir.File("plain") + "/out";
  run.site._OutputDirectory = ZOTUnicodeString(outDir);
  run.Dump(oper);
  std::string expected;
  for (const char* suffix :
       {".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv", ".DashBoard.csv"}) {
    expected += std::string(kFailed) + outDir + "/" + ZOTOPAMeasure_BaseName().Str() + suffix +
                "\": " + std::strerror(ENOTDIR) + "\n";
  }
  EXPECT_EQ(run.console, expected);
  EXPECT_NE(oper._StepsDashBoard, nullptr);
  EXPECT_NE(oper._DashBoard, nullptr);
  EXPECT_EQ(Entries(run.dir.Path()), std::set<std::string>{"plain"});
  EXPECT_EQ(run.site.FailureCount(), 4) << "a lost summary file fails the run";
}

// ".Steps.csv" cannot be put in place (a directory holds its name): it is
// named with the reason, and every other file is written.
TEST(SummaryDriver, FailedStepsFileLeavesTheOthers) {
  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  SummaryRun run;
  ASSERT_EQ(mkdir(run.Path(".Steps.csv").c_str(), 0700), 0);
  run.Dump(oper);
  EXPECT_EQ(run.console,
            std::string(kFailed) + run.Path(".Steps.csv") + "\": " + std::strerror(EISDIR) + "\n");
  EXPECT_EQ(run.site.FailureCount(), 1);
  EXPECT_TRUE(run.Has(".CaseStudies.csv"));
  EXPECT_TRUE(run.Has(".StepsDashBoard.csv"));
  EXPECT_TRUE(run.Has(".DashBoard.csv"));
  EXPECT_NE(oper._StepsDashBoard, nullptr);
  EXPECT_NE(oper._DashBoard, nullptr);
  const std::string base = ZOTOPAMeasure_BaseName().Str();
  EXPECT_EQ(Entries(run.dir.Path()),
            (std::set<std::string>{base + ".CaseStudies.csv", base + ".Steps.csv",
                                   base + ".StepsDashBoard.csv", base + ".DashBoard.csv"}));
}

// In a child process: ends it with 0 when `failures` is empty, else prints
// them on standard error and ends it with 1.
[[noreturn]] void EndChild(const std::vector<std::string>& failures) {
  for (const std::string& f : failures) std::fprintf(stderr, "%s\n", f.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(failures.empty() ? 0 : 1);
}

void Check(std::vector<std::string>& failures, bool ok, const std::string& what) {
  if (!ok) failures.push_back(what);
}

// A write that fails midway (here: the file-size limit, as a full disk
// would) leaves the previous run's file as it was and no temporary file.
void FailedWriteCase() {
  std::vector<std::string> failures;
  oper_ZOTOPAMeasure oper;
  for (int i = 0; i < 200; ++i) {
    AddCaseStudy(oper, {{"Framework", "FW"}, {"TestCases", "case" + std::to_string(i)}});
  }
  SummaryRun run;
  const std::string previous = "previous run,\n";
  Check(failures, WriteFile(run.Path(".CaseStudies.csv"), previous), "setup");
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
  run.Dump(oper);
  Check(failures,
        run.console.rfind(std::string(kFailed) + run.Path(".CaseStudies.csv") +
                              "\": " + std::strerror(EFBIG) + "\n",
                          0) == 0,
        "console: " + run.console);
  Check(failures, run.Read(".CaseStudies.csv") == previous, "previous file changed");
  // The dashboard is small enough to be written; no temporary file is left.
  Check(failures, Entries(run.dir.Path()).size() == 2, "other files left");
  EndChild(failures);
}

TEST(SummaryDriverDeathTest, FailedWriteKeepsThePreviousFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FailedWriteCase(), testing::ExitedWithCode(0), "");
}

// "XUP_LOG_NAME" is read once per process: each case runs in a fresh one.
void BaseNameCase(const char* value, const std::string& expectedBase) {
  std::vector<std::string> failures;
  if (value) {
    setenv("XUP_LOG_NAME", value, 1);
  } else {
    unsetenv("XUP_LOG_NAME");
  }
  oper_ZOTOPAMeasure oper;
  FillSmallRun(oper);
  SummaryRun run;
  run.Dump(oper);
  const std::set<std::string> expected = {
      expectedBase + ".CaseStudies.csv", expectedBase + ".Steps.csv",
      expectedBase + ".StepsDashBoard.csv", expectedBase + ".DashBoard.csv"};
  Check(failures, Entries(run.dir.Path()) == expected, "first run's names");
  Check(failures, ZOTOPAMeasure_BaseName().Str() == expectedBase, "base name");
  // A later change of the variable changes nothing in this process.
  setenv("XUP_LOG_NAME", "changed", 1);
  SummaryRun again;
  again.Dump(oper);
  Check(failures, Entries(again.dir.Path()) == expected, "later run's names");
  EndChild(failures);
}

TEST(SummaryDriverDeathTest, BaseNameFromXupLogName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BaseNameCase("nightly", "nightly"), testing::ExitedWithCode(0), "");
}

TEST(SummaryDriverDeathTest, BaseNameWithoutXupLogName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BaseNameCase(nullptr, "ZOTOPAMeasure"), testing::ExitedWithCode(0), "");
}

TEST(SummaryDriverDeathTest, BaseNameFromEmptyXupLogName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BaseNameCase("", ""), testing::ExitedWithCode(0), "");
}

}  // namespace
