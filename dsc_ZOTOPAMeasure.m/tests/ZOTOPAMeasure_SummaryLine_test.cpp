// The one reader of summary lines, in each of its modes, and the cell and
// formula rules every reader of the files shares.
#include "format/ZOTOPAMeasure_SummaryLine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "format/ZOTOPAMeasure_CsvCell.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "format/ZOTOPAMeasure_SummaryFiles.h"

namespace {

using Cells = std::vector<std::string>;

Cells Split(std::string_view line, ZOTOPAMeasure_LineMode mode) {
  ZOTOPAMeasure_LineCells cells;
  cells.Split(line, mode);
  Cells out;
  for (size_t i = 0; i < cells.size(); ++i) out.emplace_back(cells[i]);
  return out;
}

TEST(SummaryLine, EachModeSplitsAsItsReadersNeed) {
  using M = ZOTOPAMeasure_LineMode;
  struct Case {
    std::string_view line;
    M mode;
    Cells cells;
  };
  const Case cases[] = {
      // As the module writes: only comma-ended cells, quotes left as written.
      {"a,,\"b\",tail", M::kCommaEnded, {"a", "", "\"b\""}},
      {"\"a,b\",", M::kCommaEnded, {"\"a", "b\""}},
      // Tolerant: RFC 4180 quoting, the last cell without its comma.
      {"a,b", M::kQuoted, {"a", "b"}},
      {"a,,b,", M::kQuoted, {"a", "", "b"}},
      {"\"a,b\",\"x\"\"y\"\"\",z", M::kQuoted, {"a,b", "x\"y\"", "z"}},
      {"\"\"\"1\",\"Mesh\",", M::kQuoted, {"\"1", "Mesh"}},
      // A quote that does not close before a comma: the cell as written.
      {"\"1,2\"x,y", M::kQuoted, {"\"1", "2\"x", "y"}},
      {"\"open", M::kQuoted, {"\"open"}},
      // Older runs: every comma, one pair of surrounding quotes off.
      {"\"a\"b\",\"c\",d", M::kRaw, {"a\"b", "c", "d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line, c.mode), c.cells) << c.line;
}

TEST(SummaryLine, AQuotedCellComesBackAsTheTextThatWasWritten) {
  struct Out {
    std::string s;
    void Fill(std::string_view t) { s += t; }
    void Fill(char c) { s += c; }
  };
  for (std::string_view text : {"plain", "\"1", "a\"b\"c", "\"Mesh\"", "\"\"", "x\"\""}) {
    Out out;
    ZOTOPAMeasure_AppendCell(out, text);
    std::string scratch;
    const std::string back(ZOTOPAMeasure_ReadCell(out.s, scratch));
    // One whole quoted text is written as held, and read as a reader takes
    // it: without its quotes.
    const bool whole = text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
                       text.substr(1, text.size() - 2).find('"') == std::string_view::npos;
    EXPECT_EQ(back, whole ? text.substr(1, text.size() - 2) : text) << out.s;
    EXPECT_EQ(Split(out.s + ",", ZOTOPAMeasure_LineMode::kQuoted), Cells{back}) << out.s;
  }
}

TEST(SummaryLine, FormulasAndBaseNames) {
  const ZOTOPAMeasure_Formula r = ZOTOPAMeasure_ReadFormula(" =240/480 ");
  EXPECT_TRUE(r.formula && r.ratio);
  EXPECT_EQ(r.numerator, "240");
  EXPECT_EQ(r.denominator, "480");
  const ZOTOPAMeasure_Formula one = ZOTOPAMeasure_ReadFormula("=84");
  EXPECT_TRUE(one.formula && !one.ratio);
  EXPECT_EQ(one.numerator, "84");
  EXPECT_FALSE(ZOTOPAMeasure_ReadFormula("240/480").formula);

  for (std::string_view bad : {"", "  ", ".", " .. ", "a/b", "/"})
    EXPECT_FALSE(ZOTOPAMeasure_IsBaseName(bad)) << bad;
  for (std::string_view good : {"nightly", " nightly", "a.b", "..."})
    EXPECT_TRUE(ZOTOPAMeasure_IsBaseName(good)) << good;
  EXPECT_EQ(ZOTOPAMeasure_BaseNameOf(nullptr), "ZOTOPAMeasure");
}

}  // namespace
