// ".Differential_CaseStudies.csv" and the frame every differential table
// shares: banners, reference and output paths, failures, reference containers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZOTFile.h"
#include "ZOTOPAMeasure_DifferentialTest.h"

namespace {

using zotopa_diff_test::AddTextRecord;
using zotopa_diff_test::Banner;
using zotopa_diff_test::DifferentialWorld;
using zotopa_test::CaptureStdout;
using zotopa_test::ReadFile;
using zotopa_test::SplitLines;
using zotopa_test::WriteFile;

// Each test writes a reference CSV, fills the operator's current case studies, runs the comparison
// with the console captured, then checks the differential file, the console text, the failure
// count and the reference set kept in the operator. Expected rows are built from the same small
// helpers, Formula for a cell and Row for a line, so a change of the table's format is made there
// and in the header text. The tests cover matched, lost and new records first, then runs that must
// write nothing, then damaged input, and last the replacement of the reference and the traces.
// State in the operator and the site carries over between runs within a test, which is why failure
// counts are often compared with an earlier value.
const char* const kValueKeys[20] = {"Elapsed_ms",           "CPU_ms",         "GetPLXLevel",
                                    "WorkingSetGlobalPEAK", "HeapBytesPEAK",  "HeapLeakBytesPEAK",
                                    "HeapLeakNbBlocksPEAK", "HeapLeakNbPEAK", "ElucidationRoots",
                                    "ElucidationMeasures",  "ElucidationCPU", "ElucidationELPS",
                                    "ElucidationTicks",     "Lucid_CPU",      "Lucid_Elapsed",
                                    "Lucid_Ticks",          "Ticks",          "Modules",
                                    "ModulesBytes",         "DataURLBytes"};

// The columns after With must follow the order of kValueKeys, since Row emits its cells in that
// order. A new measure has to be added in both places.
const char kHeader[] =
    "Status,Framework,TestCases,DataURL,With,Elapsed_ms,CPU_ms,GetPLXLevel,WorkingSetGlobalPEAK,"
    "HeapBytesPEAK,HeapLeakBytesPEAK,HeapLeakNbBlocksPEAK,HeapLeakNbPEAK,ElucidationRoots,"
    "ElucidationMeasures,ElucidationCPU,ElucidationELPS,ElucidationTicks,Lucid_CPU,Lucid_Elapsed,"
    "Lucid_Ticks,Ticks,Modules,ModulesBytes,DataURLBytes,\n";

// The two messages name different functions: this one is for a reference that cannot be opened,
// the next for a differential file that cannot be written.
const char kOpenFailure[] = "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ZOTFOpen FAILED ";
const char kWriteFailure[] = "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED ";

// The relative change is divided by the current value, not by the reference: 110 against 100 gives
// "=((110)-(100))/(110),". The closing comma belongs to the cell. Pass a ratio without its "=", as
// 33/40, because it is nested inside the formula.
std::string Formula(const std::string& cur, const std::string& ref) {
  return "=((" + cur + ")-(" + ref + "))/(" + cur + "),";
}

// A data line: status and keys, then one formula per value key; `cells`
// gives the measures' formulas, `other` the formula of every other measure.
std::string Row(const std::string& statusAndKeys, const std::map<std::string, std::string>& cells,
                const std::string& other) {
  std::string line = statusAndKeys;
  for (const char* m : kValueKeys) {
    // A key in `cells` that is not in kValueKeys is silently ignored, so a misspelt measure shows
    // up as a mismatch in the row and not as an error here.
    auto it = cells.find(m);
    line += it != cells.end() ? it->second : other;
  }
  return line + "\n";
}

// The console lines of a table that was written, traces off.
std::string WrittenConsole() {
  // The keys are listed between the two banners, numbered from 1. Runs that stop early lack the
  // closing banner, so comparing with this whole text also proves that the table was completed.
  return Banner("==>", "CaseStudies") +
         " PrimaryKey[ 1 ] = Framework\n PrimaryKey[ 2 ] = TestCases\n"
         " PrimaryKey[ 3 ] = DataURL\n PrimaryKey[ 4 ] = With\n\n" +
         Banner("<==", "CaseStudies");
}

class CaseStudiesDifferential : public ::testing::Test {
 protected:
  // A value inherited from the caller's environment would add trace lines and break the exact
  // console comparisons.
  void SetUp() override { unsetenv("ZOT_DEVELOPMENT_STAGE"); }
  // Only the case studies table is run; tests that need all the tables call GlobalDumpDifferential
  // themselves.
  std::string Run() {
    return CaptureStdout([&] { w.report.CaseStudies_Differential(&w.oper, &w.site); });
  }
  DifferentialWorld w;
};

TEST_F(CaseStudiesDifferential, WorkedExample) {
  w.WriteRef(".CaseStudies.csv",
             "Framework,TestCases,DataURL,With,Elapsed_ms,ElucidationCPU,\n"
             "FwA,TC1,url1,opt,1200,=30/40,\n");
  AddTextRecord(w.CaseStudies(), "CaseStudy",
                {{"Framework", "FwA"},
                 {"TestCases", "TC1"},
                 {"DataURL", "url1"},
                 {"With", "opt"},
                 {"Elapsed_ms", "1500"},
                 {"ElucidationCPU", "=33/40"}});
  EXPECT_EQ(Run(), WrittenConsole());
  // Measures that neither side has still get a cell: InvalidData stands for the missing current
  // value and NoRef for the missing reference. The stored "=33/40" loses its equals sign inside
  // the formula.
  const std::string expected =
      std::string(kHeader) + Row("Comparable,FwA,TC1,url1,opt,",
                                 {{"Elapsed_ms", "=((1500)-(1200))/(1500),"},
                                  {"ElucidationCPU", "=((33/40)-(30/40))/(33/40),"}},
                                 Formula("InvalidData", "NoRef"));
  EXPECT_EQ(w.ReadOut(".Differential_CaseStudies.csv"), expected);
  // The literal lines of the example, as the reduced table shows them.
  EXPECT_NE(expected.find("Comparable,FwA,TC1,url1,opt,=((1500)-(1200))/(1500),"),
            std::string::npos);
  // The reference that was read stays in the operator after the comparison, under a fixed name.
  ASSERT_NE(w.oper._RefCaseStudies, nullptr);
  EXPECT_EQ(w.oper._RefCaseStudies->Name(), "TheReferential");
  EXPECT_EQ(w.oper._RefCaseStudies->SizeOfValue(), 1);
}

TEST_F(CaseStudiesDifferential, StatusesPlaceholdersAndRowOrder) {
  w.WriteRef(".CaseStudies.csv",
             "Framework,TestCases,DataURL,With,Elapsed_ms,ElucidationELPS,\n"
             "FwA,TC1,url1,opt,100,=1/2,\n"  // in both runs
             "FwA,TC2,url2,opt,200,=1/4,\n"  // only in the reference
             "FwA,TC3,url3,,300,,\n");       // no With value, in both runs
  // TC4 is added first although its row is expected last, so the rows cannot simply follow the
  // order in which the current records were added.
  ZOTechSet* cur = w.CaseStudies();
  AddTextRecord(cur, "TC4",
                {{"Framework", "FwA"},
                 {"TestCases", "TC4"},
                 {"DataURL", "url4"},
                 {"With", "opt"},
                 {"Elapsed_ms", "50"},
                 {"ElucidationELPS", "=1/5"}});
  AddTextRecord(cur, "TC1",
                {{"Framework", "FwA"},
                 {"TestCases", "TC1"},
                 {"DataURL", "url1"},
                 {"With", "opt"},
                 {"Elapsed_ms", "110"},
                 {"ElucidationELPS", "=1/3"},
                 {"CPU_ms", "7"}});
  // With is left out here and empty in the reference. The two still match, and the key is shown as
  // PK in the row.
  AddTextRecord(
      cur, "TC3",
      {{"Framework", "FwA"}, {"TestCases", "TC3"}, {"DataURL", "url3"}, {"Elapsed_ms", "330"}});
  EXPECT_EQ(Run(), WrittenConsole());

  const std::string expected =
      std::string(kHeader) +
      Row("Comparable,FwA,TC1,url1,opt,",
          {{"Elapsed_ms", Formula("110", "100")},
           {"ElucidationELPS", Formula("1/3", "1/2")},
           {"CPU_ms", Formula("7", "NoRef")}},  // a measure the reference header lacks
          Formula("InvalidData", "NoRef")) +
      Row("REG NO DATA,FwA,TC2,url2,opt,",
          {{"Elapsed_ms", Formula("NoData", "200")}, {"ElucidationELPS", Formula("NoData", "1/4")}},
          Formula("NoData", "NoRef")) +
      Row("Comparable,FwA,TC3,url3,PK,",
          {{"Elapsed_ms", Formula("330", "300")},
           {"ElucidationELPS", Formula("InvalidData", "NoRef")}},
          Formula("InvalidData", "NoRef")) +
      Row("NEW Referential,FwA,TC4,url4,opt,",
          {{"Elapsed_ms", Formula("50", "50")}, {"ElucidationELPS", Formula("1/5", "1/5")}},
          Formula("", ""));
  EXPECT_EQ(w.ReadOut(".Differential_CaseStudies.csv"), expected);
}

// The reference directory is the output directory of the same run: its
// summary file is the reference, stays as it was, and every row compares.
TEST_F(CaseStudiesDifferential, IdenticalRunsGiveOnlyComparableRows) {
  std::string summary = "Framework,TestCases,DataURL,With,";
  for (const char* m : kValueKeys) summary += std::string(m) + ",";
  summary += "\n";
  for (int tc = 0; tc < 3; ++tc) {
    auto* r = new ZOTechAttribute(std::string_view("CaseStudy"));
    std::string line;
    for (const char* k : {"Framework", "TestCases", "DataURL", "With"}) {
      const std::string v = std::string(k) + "_" + std::to_string(tc);
      r->SetUnicode(ZOTechMeta(k, ZOTFormatUnicode, 1), std::string_view(v), 1);
      line += v + ",";
    }
    for (int m = 0; m < 20; ++m) {
      // Each measure of each record gets its own number, such as 207 for record 2 and measure 7,
      // so a value taken from the wrong column or row cannot match by chance.
      std::string v = std::to_string(tc * 100 + m);
      // The indexes 10 to 12 depend on the order of kValueKeys; move them along if keys are
      // inserted before these ratios.
      if (m >= 10 && m <= 12) v = "=" + v + "/9";  // ElucidationCPU, ELPS, Ticks
      r->SetUnicode(ZOTechMeta(kValueKeys[m], ZOTFormatUnicode, 1), std::string_view(v), 1);
      line += v + ",";
    }
    summary += line + "\n";
    w.CaseStudies()->AddValue(r);
    r->Release();
  }
  // Reading and writing now share one directory, and only the suffix separates the reference from
  // the file written.
  w.site._ReferenceDirectory = ZOTUnicodeString(w.OutDir());
  ASSERT_TRUE(WriteFile(w.OutFile(".CaseStudies.csv"), summary));
  EXPECT_EQ(Run(), WrittenConsole());
  EXPECT_EQ(ReadFile(w.OutFile(".CaseStudies.csv")), summary);

  const std::vector<std::string> lines = SplitLines(w.ReadOut(".Differential_CaseStudies.csv"));
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind("Comparable,", 0), 0u);
    size_t formulas = 0;
    size_t start = 0;
    // Every cell ends with a comma, so the search meets the last one too and no text after the
    // loop needs handling.
    for (size_t comma; (comma = lines[i].find(',', start)) != std::string::npos;
         start = comma + 1) {
      const std::string cell = lines[i].substr(start, comma - start);
      if (cell.rfind("=((", 0) != 0) continue;
      // The current operand starts after the three characters "=((" and ends at ")-(". From
      // "=((110/9)-(110/9))/(110/9)" this takes 110/9, from which the full cell is rebuilt below.
      const std::string cur = cell.substr(3, cell.find(")-(") - 3);
      EXPECT_FALSE(cur.empty());
      EXPECT_EQ(cur.find('='), std::string::npos);
      EXPECT_EQ(cell, "=((" + cur + ")-(" + cur + "))/(" + cur + ")");
      ++formulas;
    }
    // Counting the formulas guards against a row that passes only because its cells were skipped
    // above.
    EXPECT_EQ(formulas, 20u);
  }
}

TEST_F(CaseStudiesDifferential, NothingToCompareWritesNothing) {
  const std::string earlier = "an earlier run's differential file,\n";
  // A file from an earlier run is put in place so that the test can tell "left alone" from
  // "written empty" or "deleted".
  ASSERT_TRUE(WriteFile(w.OutFile(".Differential_CaseStudies.csv"), earlier));
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}});

  struct Case {
    const char* what;
    const char* reference;
  };
  const Case cases[] = {
      {"header only", "Framework,TestCases,DataURL,With,Elapsed_ms,\n"},
      {"empty file", ""},
      {"lines without a comma", "Framework\nFwA\n"},
  };
  // A reference that gives no row fails the run with a line naming it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.WriteRef(".CaseStudies.csv", c.reference);
    const int failuresBefore = w.site.FailureCount();
    EXPECT_EQ(Run(), Banner("==>", "CaseStudies") +
                         "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() no rows in \"" +
                         w.RefDir() + "/" + ZOTOPAMeasure_BaseName().Str() +
                         ".CaseStudies.csv\"\n");
    // The count is compared with its value before the run because the site adds up failures over
    // all the cases.
    EXPECT_EQ(w.site.FailureCount(), failuresBefore + 1);
    EXPECT_EQ(w.ReadOut(".Differential_CaseStudies.csv"), earlier);
    ASSERT_NE(w.oper._RefCaseStudies, nullptr);  // the set read stays in the operator
  }

  // A current set without records: nothing to compare, and no failure.
  w.WriteRef(".CaseStudies.csv", "Framework,\nFwA,\n");
  // The set object remains and only its records go, which differs from an operator that has no set
  // at all.
  w.oper._CaseStudies->Empty();
  const int failuresBefore = w.site.FailureCount();
  EXPECT_EQ(Run(), Banner("==>", "CaseStudies"));
  EXPECT_EQ(w.site.FailureCount(), failuresBefore);
  EXPECT_EQ(w.ReadOut(".Differential_CaseStudies.csv"), earlier);
}

TEST_F(CaseStudiesDifferential, SkippedSilentlyWithoutCurrentDataOrUsableSite) {
  w.WriteRef(".CaseStudies.csv", "Framework,\nFwA,\n");
  // This must run before the first w.CaseStudies() call, which gives the operator its set.
  EXPECT_EQ(Run(), "");  // no case-studies set
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}});
  ZOTechSchema* schema = w.report._SummarySchema;
  w.report._SummarySchema = nullptr;
  EXPECT_EQ(Run(), "");  // no summary schema
  // The schema goes back before the next check, so that the empty output directory is the only
  // reason left for the silence.
  w.report._SummarySchema = schema;
  const ZOTUnicodeString out = w.site._OutputDirectory;
  w.site._OutputDirectory = ZOTUnicodeString("");
  EXPECT_EQ(CaptureStdout([&] { w.report.GlobalDumpDifferential(&w.oper, &w.site); }), "");
  w.site._OutputDirectory = out;
  // Still null after all the skipped runs: each one stopped before it kept a reference, although a
  // valid file was there to read.
  EXPECT_EQ(w.oper._RefCaseStudies, nullptr);
  EXPECT_NE(CaptureStdout([&] { w.report.GlobalDumpDifferential(nullptr, &w.site); }), "");
}

TEST_F(CaseStudiesDifferential, MissingReferenceRunReportsEveryTable) {
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}});
  // Steps and dashboard are filled as well so that each table has current data and gets as far as
  // opening its reference.
  AddTextRecord(w.Steps(), "Line_0", {{"Category", "Op"}});
  w.DashBoard()->SetLong(ZOTechMeta("#CaseStudies", ZOTFormatLong, 1), 1, 1);
  // A directory that does not exist, and one that exists but is empty.
  for (const std::string& dir : {w.RefDir() + "/not-there", w.RefDir()}) {
    SCOPED_TRACE(dir);
    w.site._ReferenceDirectory = ZOTUnicodeString(dir);
    const std::string base = dir + "/" + ZOTOPAMeasure_BaseName().Str();
    // One missing reference does not stop the others: the three tables each print their opening
    // banner and one failure line, in this order, and no closing banner.
    EXPECT_EQ(CaptureStdout([&] { w.report.GlobalDumpDifferential(&w.oper, &w.site); }),
              Banner("==>", "CaseStudies") + kOpenFailure + "\"" + base + ".CaseStudies.csv\"\n" +
                  Banner("==>", "StepsDashBoard") +
                  "<**  report_ZOTOPAMeasure::StepsDashBoard_Differential() ZOTFOpen FAILED \"" +
                  base + ".StepsDashBoard.csv\"\n" + Banner("==>", "DashBoard") +
                  "<**  report_ZOTOPAMeasure::DashBoard_Differential() ZOTFOpen FAILED \"" + base +
                  ".DashBoard.csv\"\n");
    for (const char* s : {".Differential_CaseStudies.csv", ".Differential_StepsDashBoard.csv",
                          ".Differential_DashBoard.csv"})
      EXPECT_FALSE(w.OutExists(s)) << s;
    EXPECT_EQ(w.oper._RefCaseStudies, nullptr);
    EXPECT_EQ(w.oper._RefSteps, nullptr);
    EXPECT_EQ(w.oper._RefDashBoard, nullptr);
  }
  // Three tables for each of two directories, 3 * 2 = 6.
  EXPECT_EQ(w.site.FailureCount(), 6) << "every differential file not written fails the run";
}

TEST_F(CaseStudiesDifferential, WriteFailureNamesThePathAndEndsWithoutBanner) {
  w.WriteRef(".CaseStudies.csv", "Framework,\nFwA,\n");
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}});
  // The output directory is missing; or the file's name is held by a
  // directory, which the write must not disturb.
  const std::string blocked = w.OutFile(".Differential_CaseStudies.csv");
  // A directory under the file's own name makes the write fail even though the output directory
  // itself is usable.
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  for (const std::string& out : {w.OutDir() + "/no-such-dir", w.OutDir()}) {
    SCOPED_TRACE(out);
    w.site._OutputDirectory = ZOTUnicodeString(out);
    const int failuresBefore = w.site.FailureCount();
    const std::string console = Run();
    EXPECT_EQ(w.site.FailureCount(), failuresBefore + 1) << "a lost file fails the run";
    const std::string path =
        out + "/" + ZOTOPAMeasure_BaseName().Str() + ".Differential_CaseStudies.csv";
    EXPECT_EQ(console.find("<==  Generating"), std::string::npos);
    const std::vector<std::string> lines = SplitLines(console);
    ASSERT_FALSE(lines.empty());
    // The reason comes from errno: ENOENT for the missing directory, EISDIR where the name is held
    // by a directory. It has to be the last line of the console.
    EXPECT_EQ(lines.back(), std::string(kWriteFailure) + "\"" + path +
                                "\": " + std::strerror(out == w.OutDir() ? EISDIR : ENOENT));
    EXPECT_NE(w.oper._RefCaseStudies, nullptr);  // the reference read stays
  }
  // A failed write must not create the missing output directory on the way.
  EXPECT_FALSE(zotopa_test::FileExists(w.OutDir() + "/no-such-dir"));
  EXPECT_TRUE(ZOTIsDirectory(ZOTUnicodeString(blocked)));
  rmdir(blocked.c_str());
}

// Reference files that are not what this run wrote: nothing crashes, a
// differential file is complete or absent, the run's own files stay.
TEST_F(CaseStudiesDifferential, ForeignAndDamagedReferenceFiles) {
  AddTextRecord(w.CaseStudies(), "CaseStudy",
                {{"Framework", "FwA"}, {"TestCases", "TC1"}, {"DataURL", "u"}, {"With", "w"}});
  const std::string summary = "Framework,TestCases,\nFwA,TC1,\n";
  ASSERT_TRUE(WriteFile(w.OutFile(".CaseStudies.csv"), summary));

  std::string binary;
  // Since 131 is odd, the low byte runs through all 256 values every 256 steps, so the data holds
  // NUL bytes, commas, quotes and line ends in a fixed, repeatable order.
  for (int i = 0; i < 9000; ++i) binary.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  struct Case {
    const char* what;
    std::string reference;
    int rows;  // data rows expected; -1 for no file
  };
  // Row counts add the records that do not match: the foreign table gives 2 reference rows plus
  // the current record, 3 in all, and the long lines give 1 + 1 = 2. With CRLF ends the record
  // must still match, hence a single row. The value -2 accepts any number of rows, or no output.
  const std::vector<Case> cases = {
      {"foreign table", "alpha,beta,gamma,\n1,2,3,\n4,5,6,\n", 3},
      {"long lines",
       "Framework," + std::string(9000, 'H') + ",\nFwA," + std::string(9000, 'v') + ",\n", 2},
      {"binary bytes", binary, -2},
      {"crlf line ends", "Framework,TestCases,DataURL,With,\r\nFwA,TC1,u,w,\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the file of the previous case could pass for the output of this one.
    std::remove(w.OutFile(".Differential_CaseStudies.csv").c_str());
    w.WriteRef(".CaseStudies.csv", c.reference);
    Run();
    EXPECT_EQ(ReadFile(w.OutFile(".CaseStudies.csv")), summary);
    if (c.rows == -1) {
      EXPECT_FALSE(w.OutExists(".Differential_CaseStudies.csv"));
      continue;
    }
    const std::string out = w.ReadOut(".Differential_CaseStudies.csv");
    if (c.rows == -2 && out.empty()) continue;  // nothing to compare is fine too
    ASSERT_FALSE(out.empty());
    // Whatever the reference's own header says, the written table keeps the fixed columns.
    EXPECT_EQ(out.rfind(kHeader, 0), 0u);
    const std::vector<std::string> lines = SplitLines(out);
    if (c.rows >= 0) {
      EXPECT_EQ(lines.size(), static_cast<size_t>(c.rows) + 1);
    }
    // A final line end shows that the last row was not cut short.
    EXPECT_EQ(out.back(), '\n');
  }
}

TEST_F(CaseStudiesDifferential, SecondComparisonReplacesTheReference) {
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}});
  w.WriteRef(".CaseStudies.csv", "Framework,\nFwA,\nFwB,\n");
  Run();
  ZOTechSet* first = w.oper._RefCaseStudies;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->SizeOfValue(), 2);
  // The extra reference also makes the count below meaningful: once the operator lets go, exactly
  // this one remains.
  first->AddRef();  // keep it alive to see what the second comparison does to it

  w.WriteRef(".CaseStudies.csv", "Framework,\nFwC,\n");
  Run();
  EXPECT_EQ(first->SizeOfValue(), 0);  // emptied
  EXPECT_EQ(first->RefCount(), 1);     // and released by the operator
  // The test gives up the last reference here, so `first` must not be used after this line.
  first->Release();
  ASSERT_NE(w.oper._RefCaseStudies, nullptr);
  ASSERT_EQ(w.oper._RefCaseStudies->SizeOfValue(), 1);
  // The view does not own its text, so read it while the reference set is still in place.
  std::string_view held;
  ASSERT_TRUE((*w.oper._RefCaseStudies)[0]->IsAttribute()->FindText(
      ZOTechMeta("Framework", ZOTFormatUnicode, 1), held));
  EXPECT_EQ(held, "FwC");
}

TEST_F(CaseStudiesDifferential, DevelopmentStageTracesEveryRecord) {
  w.WriteRef(".CaseStudies.csv", "Framework,TestCases,\nFwA,TC1,\n");
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}, {"TestCases", "TC1"}});
  // The variable is set after the fixture cleared it and removed right after the run, so that it
  // cannot reach other tests.
  setenv("ZOT_DEVELOPMENT_STAGE", "1", 1);
  const std::string console = Run();
  unsetenv("ZOT_DEVELOPMENT_STAGE");
  EXPECT_NE(console.find("\n Computed[0] = \"CaseStudy{Framework=FwA;TestCases=TC1}\"\n"),
            std::string::npos);
  // The record read from the file is called Line_1 although its index is 0; the current record
  // keeps the name it was given.
  EXPECT_NE(console.find("\n Referential[0] = \"Line_1{Framework=FwA;TestCases=TC1}\"\n"),
            std::string::npos);
  // The variable is looked up again for each run, so the same report object stops tracing once it
  // is gone.
  EXPECT_EQ(Run().find("Computed["), std::string::npos);  // off again
}

}  // namespace
