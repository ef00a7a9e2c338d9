// The summary tables the module writes, read back by the verdict's reader:
// every row the module holds comes back under the same key with every
// figure equal, and no figure more, for plain values, "=a/b" ratios, texts
// and keys with quotes and commas.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Run.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTOPAMeasure_SummaryFixture.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_Columns.h"
#include "format/ZOTOPAMeasure_CsvCell.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_CaseStudiesTable.h"

namespace {

using summary_test::AddCaseStudy;
using summary_test::AddCSISet;
using summary_test::Step;
using summary_test::SummaryRun;
using zotopa_test::RecordValues;
using Figures = std::map<std::string, std::string>;  // measure -> the module's text
using Rows = std::map<std::vector<std::string>, Figures>;

// A key text as any reader of the files gets it: written as a cell, read back.
std::string AsRead(std::string_view held) {
  struct Out {
    std::string s;
    void Fill(std::string_view t) { s += t; }
    void Fill(char c) { s += c; }
  } out;
  ZOTOPAMeasure_AppendCell(out, held);
  std::string scratch;
  return std::string(ZOTOPAMeasure_ReadCell(out.s, scratch));
}

// The module's text of a figure ("480", "0.5", "=240/480", "10/80") against
// the verdict's figure: the same number, a ratio by its terms.
void ExpectSameFigure(const std::string& text, const verdict::Amount& a, const std::string& what) {
  SCOPED_TRACE(what + " = " + text);
  ASSERT_TRUE(a.present);
  const std::string formula = text.front() == '=' ? text : "=" + text;
  const ZOTOPAMeasure_Formula f = ZOTOPAMeasure_ReadFormula(formula);
  if (f.ratio) {
    ASSERT_TRUE(a.ratio);
    EXPECT_EQ(a.numerator, std::stod(std::string(f.numerator)));
    EXPECT_EQ(a.denominator, std::stod(std::string(f.denominator)));
    return;
  }
  size_t used = 0;
  const double number = std::stod(text, &used);
  if (used == text.size()) {
    EXPECT_FALSE(a.text);
    // A dashboard ratio row keeps the quotient of its "=a/b"; a mean,
    // written "=sum/count", the sum.
    const bool quotient =
        !a.ratio || ZOTOPAMeasure_DashBoardValueOf(what) == ZOTOPAMeasure_DashBoardValue::kRatio;
    EXPECT_EQ(quotient ? a.value : a.numerator, number);
  } else {
    EXPECT_TRUE(a.text);
    EXPECT_EQ(a.cell.str(), text);
  }
}

void ExpectLevel(const verdict::Run& run, verdict::Level level, const Rows& expected) {
  const verdict::LevelTable& t = run.levels[static_cast<int>(level)];
  SCOPED_TRACE(verdict::SpecOf(level).name);
  EXPECT_EQ(t.rows.size(), expected.size());
  for (const auto& [key, figures] : expected) {
    const auto it = t.index.find(verdict::JoinKey(key));
    ASSERT_NE(it, t.index.end()) << key[0] << "," << key.back();
    const verdict::KeyedRow& row = t.rows[it->second];
    EXPECT_EQ(row.key, key);
    size_t present = 0;
    for (size_t m = 0; m < t.measures.size(); ++m) present += row.values[m].present;
    EXPECT_EQ(present, figures.size());
    for (const auto& [measure, text] : figures) {
      size_t m = 0;
      while (m < t.measures.size() && t.measures[m] != measure) ++m;
      ASSERT_LT(m, t.measures.size()) << measure;
      ExpectSameFigure(text, row.values[m], measure);
    }
  }
}

// Keys and figures of the records of `set` at a level keyed by `columns`.
Rows RowsOf(const ZOTechSet& set, const std::vector<std::string>& columns, bool clean) {
  Rows rows;
  for (int i = 0; i < set.SizeOfValue(); ++i) {
    Figures values = RecordValues(*set[i]->IsAttribute());
    values.erase("ZOTOPAMeasureWasCreated");  // not a column of the table
    std::vector<std::string> key;
    for (const std::string& c : columns) {
      std::string text = values.count(c) ? values[c] : "";
      values.erase(c);
      if (clean) ZOTOPAMeasure_CleanCaseStudyText(text);
      key.push_back(AsRead(text));
    }
    for (auto& [name, text] : values)
      if (clean) ZOTOPAMeasure_CleanCaseStudyText(text);
    rows[key] = values;
  }
  return rows;
}

TEST(VerdictReadBack, EveryKeyAndFigureTheModuleWroteComesBack) {
  oper_ZOTOPAMeasure oper;
  AddCaseStudy(oper, summary_test::QuotedCaseStudy(), 1000);
  AddCaseStudy(oper,
               {{"Framework", "FW"}, {"TestCases", "T2"}, {"With", "mesh 2"}, {"Elapsed_ms", "20"}},
               2000);
  const std::vector<summary_test::Values> steps = {
      Step("Compute", "Op", "Solve",
           {{"ELPS(ms)", "10"}, {"#Measures", "2"}, {"Framework", "FW"}, {"TestCases", "T2"}}),
      Step("Compute", "Op", "\"1", {{"ELPS(ms)", "40"}, {"#Measures", "1"}, {"HeapBytes", "-7"}}),
      Step("Compute", "\"Mesh\"", "Remesh", {{"ELPS(ms)", "30"}, {"CPU(ms)", "12"}}),
  };
  AddCSISet(oper, steps);
  SummaryRun written;
  written.Dump(oper);

  verdict::Run run;
  std::string error;
  ASSERT_TRUE(verdict::LoadRun(written.dir.Path(), ZOTOPAMeasure_BaseName().Str(), &run, &error))
      << error;

  ExpectLevel(run, verdict::Level::kCase,
              RowsOf(*oper._CaseStudies, verdict::CaseKeyColumns(), true));
  // The case-study keys that are no key of the comparison are texts of it.
  ExpectLevel(
      run, verdict::Level::kStep,
      RowsOf(*oper._StepsDashBoard, verdict::SpecOf(verdict::Level::kStep).keyColumns, false));
  Rows caseSteps;
  for (const summary_test::Values& step : steps) {
    std::map<std::string, std::string> values(step.begin(), step.end());
    std::vector<std::string> key;
    for (const std::string& c : verdict::SpecOf(verdict::Level::kCaseStep).keyColumns) {
      key.push_back(AsRead(values.count(c) ? values[c] : ""));
      values.erase(c);
    }
    caseSteps[key] = values;
  }
  ExpectLevel(run, verdict::Level::kCaseStep, caseSteps);

  // The dashboard's labels and values as the run holds them; the age line,
  // a text of the file, is no value of the run's record.
  Figures dashboard = RecordValues(*oper._DashBoard);
  const verdict::LevelTable& read = run.levels[static_cast<int>(verdict::Level::kDashBoard)];
  for (size_t m = 0; m < read.measures.size(); ++m)
    if (read.measures[m] == "Since report")
      dashboard[read.measures[m]] = read.rows[0].values[m].cell.str();
  ExpectLevel(run, verdict::Level::kDashBoard, {{{}, dashboard}});
}

}  // namespace
