/*
 * Builds a Run from CSV text, and that text from step figures. AddStep writes each step row at
 * once and keeps running sums per test case and per step; Tables then puts the headers on and
 * writes the sums out as rows. Tables changes no state, so more steps can be added after it and it
 * can be called again.
 */
#include "testing/Night.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "SummaryCsv.h"

namespace verdict::testing {

namespace {

// The key columns of every level: the header of a keyed table left empty.
constexpr const char* kKeyHeader = "Framework,TestCases,DataURL,With,Category,Type,Name,\n";

// Six decimals, so 1.5 becomes "1.500000".
std::string FixedNumber(double value) { return std::to_string(value); }

}  // namespace

Run RunOfTables(const std::string& dir, const RunTables& tables) {
  Run run;
  run.dir = dir;
  for (const LevelSpec& spec : Levels()) {
    const std::string* text = &tables.dashboard;
    if (spec.level == Level::kCase) text = &tables.cases;
    if (spec.level == Level::kStep) text = &tables.steps;
    if (spec.level == Level::kCaseStep) text = &tables.caseSteps;
    const bool keyed = spec.level != Level::kDashBoard;
    CsvTable csv;
    ParseSummaryText(keyed && text->empty() ? kKeyHeader : *text, keyed, &csv);
    std::string error;
    // EXPECT does not stop the loop, so one bad table still leaves the later levels to be built.
    EXPECT_TRUE(BuildLevelTable(spec, csv, &run.levels[static_cast<int>(spec.level)], &error))
        << spec.name << ": " << error;
  }
  return run;
}

// The default SIZE_MAX is cut down to the number of measures, so all of them are totalled.
NightBuilder::NightBuilder(std::vector<std::string> measures, size_t totalled, NumberText number)
    : measures_(std::move(measures)),
      totalled_(std::min(totalled, measures_.size())),
      number_(number != nullptr ? number : FixedNumber) {}

void NightBuilder::AddStep(const std::string& caseKey, const std::string& step,
                           const std::vector<double>& figures) {
  EXPECT_EQ(figures.size(), measures_.size()) << caseKey << " " << step;
  caseSteps_ += "Op,T," + step + ",";
  for (double f : figures) caseSteps_ += number_(f) + ",";
  caseSteps_ += caseKey + ",\n";
  // Must come before the sum below, whose operator[] inserts the key; otherwise no case would
  // reach caseOrder_.
  if (!caseTotals_.count(caseKey)) caseOrder_.push_back(caseKey);
  caseTotals_[caseKey] += figures.at(0);
  std::vector<double>& totals = stepTotals_[step];
  // Zeros a step's sums when it is first seen; later calls change nothing, as totalled_ stays the
  // same.
  totals.resize(totalled_, 0);
  for (size_t m = 0; m < totalled_; ++m) totals[m] += figures.at(m);
}

RunTables NightBuilder::Tables() const {
  RunTables t;
  t.cases = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
  for (const std::string& key : caseOrder_)
    t.cases += key + "," + number_(caseTotals_.at(key)) + ",\n";
  std::string measures;
  for (const std::string& m : measures_) measures += m + ",";
  t.caseSteps =
      "Category,Type,Name," + measures + "Framework,TestCases,DataURL,With,\n" + caseSteps_;
  t.steps = "Category,Type,Name,";
  for (size_t m = 0; m < totalled_; ++m) t.steps += measures_[m] + ",";
  t.steps += "\n";
  // With one totalled measure, figures {2, 3} and {4, 5} of one step give a single cell, 6.
  for (const auto& [step, totals] : stepTotals_) {
    t.steps += "Op,T," + step + ",";
    for (double f : totals) t.steps += number_(f) + ",";
    t.steps += "\n";
  }
  return t;
}

}  // namespace verdict::testing
