#include "SummaryCsv.h"

#include <gtest/gtest.h>

namespace verdict {
namespace {

using Cells = std::vector<std::string>;

TEST(SummaryCsv, SplitsTheModulesLines) {
  const struct {
    const char* line;
    Cells cells;
  } cases[] = {
      {"a,b,", {"a", "b"}},                                    // comma after every cell
      {"a,b", {"a", "b"}},                                     // plain CSV
      {",", {""}},                                             // one empty cell
      {"a,,c,", {"a", "", "c"}},                               // empty cell
      {"Op,=240/32811,,6,", {"Op", "=240/32811", "", "6"}},    // formula cell kept as written
      {"\"Duration(ms)\",16432,", {"Duration(ms)", "16432"}},  // one quoted pair
      {"\"\",x,", {"", "x"}},                                  // a pair of quotes: empty
      {"\"a,b\",c,", {"a,b", "c"}},                            // RFC 4180 quoted comma
      {"\"\"\"1\",\"024\"\"\",", {"\"1", "024\""}},            // quotes doubled inside quotes
      {"\"1,x,", {"\"1", "x"}},                                // a quote that is never closed
      {"\"ab\"c,d,", {"\"ab\"c", "d"}},                        // text after the closing quote
      {"When report,2026 W51 D24 16h - Thursday 24 December.,",
       {"When report", "2026 W51 D24 16h - Thursday 24 December."}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitSummaryLine(c.line), c.cells) << c.line;
}

TEST(SummaryCsv, ReadsTablesWithTheirLineNumbers) {
  // An excerpt of a module's ".StepsDashBoard.csv": formula and empty cells.
  const char* text =
      "Category,Type,Name,%ELPS,%CPU,%NbMeasures,#Measures,#Errors,ELPS(ms),\n"
      "Session,Init,Startup,=240/32811,=216/25780,=6/2905,6,,240,\n"
      "\n"
      "IO,Read,Model,=40/600,,=1/10,1,1,40,\r\n";
  CsvTable t;
  ASSERT_TRUE(ParseSummaryText(text, true, &t));
  EXPECT_EQ(t.header.size(), 9u);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][3], "=240/32811");
  EXPECT_EQ(t.rows[0][7], "");
  EXPECT_EQ(t.rows[1][8], "40");
  EXPECT_EQ(t.lineNumbers, (std::vector<int>{2, 4}));
}

TEST(SummaryCsv, StepsLinesOfBothQuotingForms) {
  // A log cell "1,024" is held as two values, "1 and 024". Written as held,
  // an RFC 4180 reader would merge them; the cell count against the header
  // tells, and the line is read again comma by comma. Written quoted, it reads as is.
  const char* text =
      "Category,Type,Name,#Measures,ELPS(ms),\n"
      "Op,Boolean,\"1,024\",7,\n"
      "Op,Boolean,\"\"\"1\",\"024\"\"\",7,\n";
  CsvTable t;
  ASSERT_TRUE(ParseSummaryText(text, true, &t));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (Cells{"Op", "Boolean", "\"1", "024\"", "7"}));
  EXPECT_EQ(t.rows[1], (Cells{"Op", "Boolean", "\"1", "024\"", "7"}));
}

TEST(SummaryCsv, EmptyFileHasNoHeader) {
  CsvTable t;
  EXPECT_FALSE(ParseSummaryText("", true, &t));
  EXPECT_TRUE(ParseSummaryText("", false, &t));
  std::string error;
  EXPECT_FALSE(ReadSummaryFile("/nonexistent/ZOTOPAMeasure.Steps.csv", true, &t, &error));
  EXPECT_NE(error.find("\"/nonexistent/ZOTOPAMeasure.Steps.csv\""), std::string::npos) << error;
}

TEST(SummaryCsv, Figures) {
  using K = Figure::Kind;
  const struct {
    const char* cell;
    K kind;
    double value;
    bool ratio;
  } cases[] = {
      {"", K::kEmpty, 0, false},         {"1500", K::kNumber, 1500, false},
      {"-5", K::kNumber, -5, false},     {"+3", K::kNumber, 3, false},
      {"12.5", K::kNumber, 12.5, false}, {"=40/160", K::kNumber, 0.25, true},
      {"=12", K::kNumber, 12, false},    {"=0/0", K::kNumber, 0, true},
      {"n/a", K::kText, 0, false},       {"12ms", K::kText, 0, false},
      {"nan", K::kText, 0, false},       {"=a/b", K::kText, 0, false},
  };
  for (const auto& c : cases) {
    const Figure f = ParseFigure(c.cell);
    EXPECT_EQ(f.kind, c.kind) << c.cell;
    EXPECT_DOUBLE_EQ(f.value, c.value) << c.cell;
    EXPECT_EQ(f.ratio, c.ratio) << c.cell;
  }
  const Figure r = ParseFigure("=1482/1900");
  EXPECT_EQ(r.numerator, 1482);
  EXPECT_EQ(r.denominator, 1900);
}

}  // namespace
}  // namespace verdict
