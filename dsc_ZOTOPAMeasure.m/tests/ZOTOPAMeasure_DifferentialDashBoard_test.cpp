// ".Differential_DashBoard.csv": typed reference values, the reference date,
// the column order and the variation relative to the reference.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ZOTOPAMeasure_DifferentialTest.h"

namespace {

using zotopa_diff_test::Banner;
using zotopa_diff_test::DifferentialWorld;
using zotopa_test::CaptureStdout;
using zotopa_test::SplitLines;

// 2016-02-16 14:05:09 UTC (the tests run with TZ=UTC).
constexpr time_t kWritten = 1455631509;
// Run() shows this text in the heading because WriteRef() stamps the reference file with kWritten,
// so the two constants have to change together. The weekday, week and day of month are all part of
// the text.
const char kWrittenText[] = "2016 W07 D16 14h 05mn 09s - Tuesday 16 February.";

ZOTechMeta Long(const char* name) { return ZOTechMeta(name, ZOTFormatLong, 1); }
ZOTechMeta Double(const char* name) { return ZOTechMeta(name, ZOTFormatDouble, 1); }

// Each test writes a reference file, fills the current record through w.DashBoard(), calls Run()
// and compares both the console text and the written file. The world is built anew for each test,
// so no record or file carries over from one to the next.
class DashBoardDifferential : public ::testing::Test {
 protected:
  void WriteRef(const std::string& content) {
    w.WriteRef(".DashBoard.csv", content);
    // Writing the file sets its modification time to now, so the stamp has to come after the
    // write. Without it the date in the heading would change from run to run.
    struct utimbuf times = {kWritten, kWritten};
    ASSERT_EQ(utime(w.RefFile(".DashBoard.csv").c_str(), &times), 0);
  }
  std::string Run() {
    return CaptureStdout([&] { w.report.DashBoard_Differential(&w.oper, &w.site); });
  }
  // The section line carries the quoted date of the reference file. The column line starts with an
  // empty cell, because the first column holds the names of the values.
  std::string Heading() const {
    return std::string("@Differential_DashBoard,\"") + kWrittenText +
           "\",,\n,Referential,Current,Variation,\n";
  }
  DifferentialWorld w;
};

TEST_F(DashBoardDifferential, WorkedExample) {
  // The ratio is read as a number, 30/40 = 0.75, and comes out with six decimals, while the whole
  // number 1200 stays without any. The variation is written as an unevaluated formula,
  // (current-reference)/(reference), here (1500-1200)/(1200).
  WriteRef("\"Elapsed_ms\",1200,\nElucidationCPU,=30/40,\n");
  w.DashBoard()->SetLong(Long("Elapsed_ms"), 1500, 1);
  w.DashBoard()->SetDouble(Double("ElucidationCPU"), 0.825, 1);
  const std::string console = Run();
  EXPECT_EQ(w.ReadOut(".Differential_DashBoard.csv"),
            Heading() +
                "Elapsed_ms,1200,1500,=(1500-1200)/(1200),\n"
                "ElucidationCPU,0.750000,0.825000,=(0.825000-0.750000)/(0.750000),\n");

  // Five lines of opening banner (empty, rule, title, rule, empty), one trace line and five lines
  // of closing banner make 11, so the trace stands at index 5.
  const std::vector<std::string> lines = SplitLines(console);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(console.rfind(Banner("==>", "DashBoard"), 0), 0u);
  EXPECT_EQ(lines[5].rfind(" DashBoard \"DashBoard{Elapsed_ms=", 0), 0u) << lines[5];
  EXPECT_NE(lines[5].find("}TheReferential{Elapsed_ms="), std::string::npos) << lines[5];
  EXPECT_EQ(lines[5].back(), '"');
  EXPECT_EQ(console.substr(console.size() - Banner("<==", "DashBoard").size()),
            Banner("<==", "DashBoard"));

  // The reference record stays with the operator after the run, under the name that the trace line
  // shows.
  ASSERT_NE(w.oper._RefDashBoard, nullptr);
  EXPECT_EQ(w.oper._RefDashBoard->Name(), "TheReferential");
}

TEST_F(DashBoardDifferential, ColumnOrderPlaceholdersAndReadValues) {
  // Four rows carry the edge cases. The row with an empty name gives no output row, "=12/4" under
  // Mean_Modules is kept as 12, "Since report" keeps its leading number 1, and both 0 and "=30/0"
  // count as no reference value. ElucidationELPS is 312/480 = 0.65.
  WriteRef(
      "ElucidationELPS,=312/480,\n"
      ",\n"
      "\"Duration(ms)\",480,\n"
      "\"#CaseStudies\",2,\n"
      "When report,2016 W07 D16 14h 05mn 09s - Tuesday 16 February.,\n"
      "Since report,1 days 01 hours 01 mn 01 s = 90061 seconds.,\n"
      "\"Mean_Modules\",=12/4,\n"
      "\"Zero\",0,\n"
      "ElucidationCPU,=30/0,\n"
      "\"Only_Ref\",5,");  // the last line has no line feed
  // The values are set in another order than in the reference, which shows that the reference
  // order leads. Names without a reference value follow in the order set here: Zero,
  // ElucidationCPU, Only_Cur.
  ZOTechAttribute* cur = w.DashBoard();
  cur->SetDouble(Double("ElucidationELPS"), 0.7, 1);
  cur->SetLong(Long("Duration(ms)"), 500, 1);
  cur->SetLong(Long("Zero"), 3, 1);
  cur->SetLong(Long("#CaseStudies"), 2, 1);
  cur->SetUnicode(ZOTechMeta("When report", ZOTFormatUnicode, 1), std::string_view("today"), 1);
  cur->SetDouble(Double("ElucidationCPU"), 0.5, 1);
  cur->SetLong(Long("Mean_Modules"), 20, 1);
  cur->SetLong(Long("Only_Cur"), 9, 1);
  Run();
  // A variation appears just where both sides hold a number. The text row and the placeholder rows
  // end after their third cell.
  EXPECT_EQ(w.ReadOut(".Differential_DashBoard.csv"),
            Heading() +
                "ElucidationELPS,0.650000,0.700000,=(0.700000-0.650000)/(0.650000),\n"
                "Duration(ms),480,500,=(500-480)/(480),\n"
                "#CaseStudies,2,2,=(2-2)/(2),\n"
                "When report,2016 W07 D16 14h 05mn 09s - Tuesday 16 February.,today,\n"
                "Since report,1,No ComputedData,\n"
                "Mean_Modules,12,20,=(20-12)/(12),\n"
                "Only_Ref,5,No ComputedData,\n"
                "Zero,No Referential,3,\n"
                "ElucidationCPU,No Referential,0.500000,\n"
                "Only_Cur,No Referential,9,\n");
}

TEST_F(DashBoardDifferential, HugeCurrentValueIsWrittenWhole) {
  WriteRef("ElucidationCPU,=1/2,\n");
  w.DashBoard()->SetDouble(Double("ElucidationCPU"), 1e300, 1);
  Run();
  const std::vector<std::string> lines = SplitLines(w.ReadOut(".Differential_DashBoard.csv"));
  ASSERT_EQ(lines.size(), 3u);
  const std::string big = "1" + std::string(300, '0');  // the digits of 1e300, roughly
  EXPECT_EQ(lines[2].rfind("ElucidationCPU,0.500000,1000", 0), 0u);
  // 1e300 has 301 digits before the decimal point and is written twice, as the current cell and
  // inside the formula, so the row must exceed 602 characters. A short fixed buffer in either
  // place would fail this.
  EXPECT_GT(lines[2].size(), 2 * big.size());
  // The last 12 characters are the divisor and the closing comma, which proves that the row was
  // not cut after the long number.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 12), "/(0.500000),");
}

// A reference dashboard that gives no figure (empty, or not a dashboard)
// is named; no file is written and the run fails.
TEST_F(DashBoardDifferential, ReferenceWithoutFiguresFailsTheRun) {
  w.DashBoard()->SetLong(Long("#CaseStudies"), 3, 1);
  // The third text has a comma but still gives no figure, since a value needs a comma after it as
  // well as before it.
  for (const char* content : {"", "no commas here\n", "one,comma\n"}) {
    SCOPED_TRACE(content);
    WriteRef(content);
    // The three texts share one world, so the failure count grows from pass to pass and is
    // compared with its value just before the run.
    const int failuresBefore = w.site.FailureCount();
    // Comparing the whole console text also shows that neither the trace line nor the closing
    // banner follows the message.
    EXPECT_EQ(Run(), Banner("==>", "DashBoard") +
                         "<**  report_ZOTOPAMeasure::DashBoard_Differential() no rows in \"" +
                         w.RefFile(".DashBoard.csv") + "\"\n");
    EXPECT_EQ(w.site.FailureCount(), failuresBefore + 1);
    EXPECT_FALSE(w.OutExists(".Differential_DashBoard.csv"));
  }
}

TEST_F(DashBoardDifferential, MissingInputsAndASecondComparison) {
  // No current record: skipped before the banner.
  WriteRef("\"#CaseStudies\",2,\n");
  // w.DashBoard() creates the record on its first call, so this run has to come before that call
  // for the operator to hold none.
  EXPECT_EQ(Run(), "");
  // No reference file: its message, nothing written.
  w.DashBoard()->SetLong(Long("#CaseStudies"), 3, 1);
  std::remove(w.RefFile(".DashBoard.csv").c_str());
  EXPECT_EQ(Run(), Banner("==>", "DashBoard") +
                       "<**  report_ZOTOPAMeasure::DashBoard_Differential() ZOTFOpen FAILED \"" +
                       w.RefFile(".DashBoard.csv") + "\"\n");
  EXPECT_FALSE(w.OutExists(".Differential_DashBoard.csv"));

  WriteRef("\"#CaseStudies\",2,\n");
  Run();
  ZOTechAttribute* first = w.oper._RefDashBoard;
  ASSERT_NE(first, nullptr);
  // The extra reference keeps the first record alive once the operator drops it, so its count can
  // still be read. A count of 1 is then the test's own, and the Release() below gives it up.
  first->AddRef();
  WriteRef("\"#CaseStudies\",4,\n");
  Run();
  EXPECT_EQ(first->RefCount(), 1);  // the operator let the earlier record go
  first->Release();
  long long v = 0;
  ASSERT_EQ(w.oper._RefDashBoard->GetLong(Long("#CaseStudies"), v, 0), 0);
  EXPECT_EQ(v, 4);
  // The second run replaces the file of the first. A current value below the reference gives a
  // negative formula, (3-4)/(4).
  EXPECT_EQ(w.ReadOut(".Differential_DashBoard.csv"), Heading() + "#CaseStudies,4,3,=(3-4)/(4),\n");
}

}  // namespace
