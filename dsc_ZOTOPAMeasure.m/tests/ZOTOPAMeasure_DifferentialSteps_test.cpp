// ".Differential_StepsDashBoard.csv": status, key, "Delta" and "Computed"
// sections of twenty columns; never a placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZOTOPAMeasure_DifferentialTest.h"

namespace {

using zotopa_diff_test::AddTextRecord;
using zotopa_diff_test::Banner;
using zotopa_diff_test::DifferentialWorld;
using zotopa_test::CaptureStdout;
using zotopa_test::SplitLines;

// Four leading cells, then two sections of seven measures. "Delta" and "Computed" head columns
// whose cells stay empty in the rows and just set the sections apart.
const char kHeader[] =
    "Status,Category,Type,Name,Delta,#Measures,ELPS(ms),CPU(ms),#Errors,%ELPS,%CPU,%NbMeasures,"
    "Computed,#Measures,ELPS(ms),CPU(ms),#Errors,%ELPS,%CPU,%NbMeasures,\n";

const char kReferenceHeader[] =
    "Category,Type,Name,#Measures,ELPS(ms),CPU(ms),#Errors,%ELPS,%CPU,%NbMeasures,\n";
// Ratios stand in the file with a leading equals sign. The expected formulas contain 1200/5000
// without it, so the sign has to be dropped when the value goes into a larger formula.
const char kUnionReference[] = "Op,Boolean,Union,10,1200,1100,1,=1200/5000,=1100/4000,=10/50,\n";

// The change is divided by the current value, ((12)-(10))/(12), unlike the dashboard, which
// divides by the reference. The parentheses around each operand keep formulas such as
// ((1500/6000)-(1200/5000))/(1500/6000) correct when the operands are ratios themselves.
const char kUnionComparable[] =
    "Comparable,Op,Boolean,Union,,=((12)-(10))/(12),=((1500)-(1200))/(1500),=((1300)-(1100))/"
    "(1300),=((2)-(1))/(2),=((1500/6000)-(1200/5000))/(1500/6000),=((1300/5000)-(1100/4000))/"
    "(1300/5000),=((12/60)-(10/50))/(12/60),,12,1500,1300,2,=1500/6000,=1300/5000,=12/60,\n";
// With no reference to subtract, the first section repeats the current values, with the ratios as
// bare text. Just the second section puts the equals sign in front of them.
const char kUnionNew[] =
    "NEW Referential,Op,Boolean,Union,,12,1500,1300,2,1500/6000,1300/5000,12/60,,12,1500,1300,2,"
    "=1500/6000,=1300/5000,=12/60,\n";

// The current run's counterpart of kUnionReference, with the same three keys and other figures.
// Its ratios are held without an equals sign, as the expected formulas need them.
void AddUnion(ZOTechSet* steps) {
  AddTextRecord(steps, "Line_0",
                {{"Category", "Op"},
                 {"Type", "Boolean"},
                 {"Name", "Union"},
                 {"#Measures", "12"},
                 {"ELPS(ms)", "1500"},
                 {"CPU(ms)", "1300"},
                 {"#Errors", "2"},
                 {"%ELPS", "1500/6000"},
                 {"%CPU", "1300/5000"},
                 {"%NbMeasures", "12/60"}});
}

// The tests write a reference table, fill the current set through w.Steps(), call Run() and read
// the result back with Written().
class StepsDifferential : public ::testing::Test {
 protected:
  // The variable switches on trace lines, and several tests compare the console text as a whole. A
  // value inherited from the shell would break them.
  void SetUp() override { unsetenv("ZOT_DEVELOPMENT_STAGE"); }
  std::string Run() {
    return CaptureStdout([&] { w.report.StepsDashBoard_Differential(&w.oper, &w.site); });
  }
  std::string Written() { return w.ReadOut(".Differential_StepsDashBoard.csv"); }
  DifferentialWorld w;
};

TEST_F(StepsDifferential, WorkedExampleComparable) {
  w.WriteRef(".StepsDashBoard.csv", std::string(kReferenceHeader) + kUnionReference);
  AddUnion(w.Steps());
  // The key columns are listed once between the banners. Two rows are comparable when category,
  // type and name agree.
  EXPECT_EQ(Run(), Banner("==>", "StepsDashBoard") +
                       " PrimaryKey[ 1 ] = Category\n PrimaryKey[ 2 ] = Type\n"
                       " PrimaryKey[ 3 ] = Name\n\n" +
                       Banner("<==", "StepsDashBoard"));
  EXPECT_EQ(Written(), std::string(kHeader) + kUnionComparable);
  // The reference set is left with the operator after the run.
  ASSERT_NE(w.oper._RefSteps, nullptr);
  EXPECT_EQ(w.oper._RefSteps->Name(), "TheReferential");
}

TEST_F(StepsDifferential, WorkedExampleNewAndReferenceOnly) {
  w.WriteRef(".StepsDashBoard.csv", std::string(kReferenceHeader) +
                                        "Op,Boolean,Subtract,3,30,20,,=30/5000,=20/4000,=3/50,\n");
  AddUnion(w.Steps());
  Run();
  // Rows of the reference come first, then the steps found in the current run alone. A step that
  // has gone keeps its three keys and loses its figures: the 3, 30 and 20 of Subtract are not
  // carried over.
  EXPECT_EQ(Written(), std::string(kHeader) + "REG NO DATA,Op,Boolean,Subtract,,,,,,,,,,,,,,,,,\n" +
                           kUnionNew);
}

TEST_F(StepsDifferential, MissingValuesGiveEmptyCellsOnly) {
  // The reference lacks "#Errors" (empty cell) and a whole column (%CPU);
  // the current record lacks "CPU(ms)". Keys missing on both sides match.
  w.WriteRef(".StepsDashBoard.csv",
             "Category,Type,Name,#Measures,ELPS(ms),CPU(ms),#Errors,%ELPS,%NbMeasures,\n"
             "Op,,Union,10,1200,1100,,=1200/5000,=10/50,\n");
  // This record has no "Type" and the reference cell for it is empty, so the two still pair up on
  // the remaining keys.
  AddTextRecord(w.Steps(), "Line_0",
                {{"Category", "Op"},
                 {"Name", "Union"},
                 {"#Measures", "12"},
                 {"ELPS(ms)", "1500"},
                 {"#Errors", "2"},
                 {"%ELPS", "1500/6000"},
                 {"%CPU", "1300/5000"},
                 {"%NbMeasures", "12/60"}});
  Run();
  // A change needs both operands. "#Errors" and "%CPU" lack the reference side, so their first
  // cell is empty while the second section still shows 2 and =1300/5000. "CPU(ms)" lacks the
  // current side and is empty in both sections.
  EXPECT_EQ(Written(), std::string(kHeader) +
                           "Comparable,Op,,Union,,=((12)-(10))/(12),=((1500)-(1200))/(1500),,,"
                           "=((1500/6000)-(1200/5000))/(1500/6000),,=((12/60)-(10/50))/(12/60),,"
                           "12,1500,,2,=1500/6000,=1300/5000,=12/60,\n");
  for (const std::string& line : SplitLines(Written())) {
    // Each cell ends with a comma, so twenty columns give twenty commas, in the header line too. A
    // skipped empty cell would shift the figures under the wrong names.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 20) << line;
    for (const char* word : {"NoRef", "NoData", "InvalidData", "PK"})
      EXPECT_EQ(line.find(word), std::string::npos) << line;
  }
}

TEST_F(StepsDifferential, IdenticalRunsGiveOnlyComparableRows) {
  std::string reference = kReferenceHeader;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "Step" + std::to_string(i);
    const std::string n = std::to_string(i + 1);
    // The pointers refer to name, n and temporary strings, which live until the end of this call.
    // The list must not be kept beyond it.
    AddTextRecord(w.Steps(), "Line_" + std::to_string(i),
                  {{"Category", "Op"},
                   {"Type", "T"},
                   {"Name", name.c_str()},
                   {"#Measures", n.c_str()},
                   {"ELPS(ms)", n.c_str()},
                   {"CPU(ms)", n.c_str()},
                   {"#Errors", n.c_str()},
                   {"%ELPS", (n + "/99").c_str()},
                   {"%CPU", (n + "/99").c_str()},
                   {"%NbMeasures", (n + "/99").c_str()}});
    reference += "Op,T," + name + "," + n + "," + n + "," + n + "," + n + ",=" + n + "/99,=" + n +
                 "/99,=" + n + "/99,\n";
  }
  w.WriteRef(".StepsDashBoard.csv", reference);
  Run();
  const std::vector<std::string> lines = SplitLines(Written());
  // The header and fifty rows. A step that failed to pair up would give two rows, one for each
  // side, and push the count above 51.
  ASSERT_EQ(lines.size(), 51u);
  for (int i = 1; i <= 50; ++i) {
    // Index 0 is the header, so row i belongs to Step(i-1), whose figures are all i. Equal values
    // still get the full formula, such as ((1)-(1))/(1), and not a plain zero.
    const std::string n = std::to_string(i);
    const std::string r = n + "/99";
    EXPECT_EQ(lines[static_cast<size_t>(i)],
              "Comparable,Op,T,Step" + std::to_string(i - 1) + ",," + "=((" + n + ")-(" + n +
                  "))/(" + n + ")," + "=((" + n + ")-(" + n + "))/(" + n + ")," + "=((" + n +
                  ")-(" + n + "))/(" + n + ")," + "=((" + n + ")-(" + n + "))/(" + n + ")," +
                  "=((" + r + ")-(" + r + "))/(" + r + ")," + "=((" + r + ")-(" + r + "))/(" + r +
                  ")," + "=((" + r + ")-(" + r + "))/(" + r + "),," + n + "," + n + "," + n + "," +
                  n + ",=" + r + ",=" + r + ",=" + r + ",");
  }
}

TEST_F(StepsDifferential, ReferenceFileProblems) {
  AddUnion(w.Steps());
  // Missing: the table's own message, no file.
  const std::string console = Run();
  // The run ends at the message, with no key list and no closing banner after it.
  EXPECT_EQ(console, Banner("==>", "StepsDashBoard") +
                         "<**  report_ZOTOPAMeasure::StepsDashBoard_Differential() ZOTFOpen "
                         "FAILED \"" +
                         w.RefFile(".StepsDashBoard.csv") + "\"\n");
  EXPECT_FALSE(w.OutExists(".Differential_StepsDashBoard.csv"));
  // Header only: named, nothing written.
  w.WriteRef(".StepsDashBoard.csv", kReferenceHeader);
  EXPECT_EQ(Run(), Banner("==>", "StepsDashBoard") +
                       "<**  report_ZOTOPAMeasure::StepsDashBoard_Differential() no rows in \"" +
                       w.RefFile(".StepsDashBoard.csv") + "\"\n");
  EXPECT_FALSE(w.OutExists(".Differential_StepsDashBoard.csv"));
  EXPECT_EQ(w.site.FailureCount(), 2) << "each file not written fails the run";
  // No current set: skipped before the banner.
  w.oper._StepsDashBoard->Release();
  // The pointer is cleared after the release because the operator would otherwise still hold a set
  // that has been given up. A null pointer is also what makes the run skip the table.
  w.oper._StepsDashBoard = nullptr;
  EXPECT_EQ(Run(), "");
}

TEST_F(StepsDifferential, DevelopmentStageTracesMatchedSteps) {
  w.WriteRef(".StepsDashBoard.csv",
             std::string(kReferenceHeader) + "Op,Boolean,Union,10,,,,,,,\nOp,B,Gone,1,,,,,,,\n");
  AddTextRecord(w.Steps(), "Line_0",
                {{"Category", "Op"}, {"Type", "Boolean"}, {"Name", "Union"}, {"#Measures", "12"}});
  // Set after SetUp() has cleared the variable and before the run, which has to see it. It is
  // cleared again right after, so that tests later in the same process do not get trace lines.
  setenv("ZOT_DEVELOPMENT_STAGE", "yes", 1);
  const std::string console = Run();
  unsetenv("ZOT_DEVELOPMENT_STAGE");
  // The current record is followed directly by the reference record. The empty cells of the
  // reference line were not stored, so Line_1 lists four values and no blank ones.
  EXPECT_NE(
      console.find("\n StepsDashBoard  \"Line_0{Category=Op;Type=Boolean;Name=Union;"
                   "#Measures=12}Line_1{Category=Op;Type=Boolean;Name=Union;#Measures=10}\"\n"),
      std::string::npos);
  size_t traces = 0;
  for (const std::string& line : SplitLines(console))
    if (line.rfind(" StepsDashBoard  ", 0) == 0) ++traces;
  // Two steps stand in the reference but one of them has no partner, so a single trace line is
  // expected. Counting line starts catches a trace for "Gone", which the search above would let
  // pass.
  EXPECT_EQ(traces, 1u);
}

}  // namespace
