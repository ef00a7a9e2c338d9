#include "Findings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Verdict.h"
#include "testing/Night.h"

namespace verdict {
namespace {

// A run of test cases and their steps, with ELPS(ms) and CPU(ms) per step;
// each test case's total is the sum of its steps.
struct Step {
  const char* tc;
  const char* name;
  double elps, cpu;
};
Run StepsRun(const std::string& dir, const std::vector<Step>& steps) {
  testing::NightBuilder night({"ELPS(ms)", "CPU(ms)"});
  for (const Step& s : steps)
    night.AddStep(std::string("Fw,") + s.tc + ",d,w", s.name, {s.elps, s.cpu});
  return night.Build(dir);
}

// One night with a cause of each kind, judged by the limits alone (band=off):
// S1 30% slower in three of four test cases, TC_D slower in two steps, one
// measure of one row of TC_A, and TC_E gone.
TEST(Findings, OneCauseOneFinding) {
  const std::vector<Step> before = {
      {"TC_A", "S1", 100, 90}, {"TC_A", "S2", 300, 280}, {"TC_A", "S3", 300, 250},
      {"TC_B", "S1", 100, 90}, {"TC_B", "S2", 300, 280}, {"TC_B", "S3", 300, 250},
      {"TC_C", "S1", 100, 90}, {"TC_C", "S2", 300, 280}, {"TC_C", "S3", 300, 250},
      {"TC_D", "S1", 100, 90}, {"TC_D", "S2", 300, 280}, {"TC_D", "S3", 300, 250},
      {"TC_E", "S1", 100, 90}, {"TC_E", "S2", 300, 280}};
  const std::vector<Step> after = {
      {"TC_A", "S1", 130, 117}, {"TC_A", "S2", 300, 280}, {"TC_A", "S3", 300, 350},
      {"TC_B", "S1", 130, 117}, {"TC_B", "S2", 300, 280}, {"TC_B", "S3", 300, 250},
      {"TC_C", "S1", 130, 117}, {"TC_C", "S2", 300, 280}, {"TC_C", "S3", 300, 250},
      {"TC_D", "S1", 100, 90},  {"TC_D", "S2", 450, 420}, {"TC_D", "S3", 450, 375}};
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse("* band=off\n* level=case missing=fail\n", &error)) << error;
  const Verdict v = Compare(StepsRun("cur", after), StepsRun("ref", before), rules);
  ASSERT_FALSE(v.breaches.empty());

  // Every breach in exactly one finding.
  std::vector<size_t> all;
  for (const Finding& f : v.findings) all.insert(all.end(), f.breaches.begin(), f.breaches.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), v.breaches.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i);

  auto find = [&](FindingKind kind, const std::string& value) -> const Finding* {
    for (const Finding& f : v.findings)
      if (f.kind == kind && std::any_of(f.key.begin(), f.key.end(),
                                        [&](const auto& kv) { return kv.second == value; }))
        return &f;
    return nullptr;
  };
  const Finding* step = find(FindingKind::kStep, "S1");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->level, Level::kCaseStep);
  EXPECT_EQ(step->rows, 3);
  EXPECT_EQ(step->rowsPresent, 4);
  EXPECT_EQ(step->key.size(), 3u);
  // With its total over the run, compared over the test cases of both runs:
  // TC_E's going leaves S1's total +22.5%, not -2%.
  std::set<Level> levels;
  for (size_t b : step->breaches) levels.insert(v.breaches[b].level);
  EXPECT_TRUE(levels.count(Level::kStep));
  ASSERT_FALSE(step->measures.empty());
  EXPECT_NEAR(step->measures[0].change, 0.30, 1e-9);  // the median over the four test cases
  EXPECT_EQ(FindingText(*step).rfind("Op | T | S1: ", 0), 0u) << FindingText(*step);
  EXPECT_NE(FindingText(*step).find("in 3 of 4 test cases"), std::string::npos);

  const Finding* tcD = find(FindingKind::kCase, "TC_D");
  ASSERT_NE(tcD, nullptr);
  EXPECT_EQ(tcD->rows, 2);
  EXPECT_EQ(tcD->rowsPresent, 3);
  bool caseRow = false;
  for (size_t b : tcD->breaches) caseRow = caseRow || v.breaches[b].level == Level::kCase;
  EXPECT_TRUE(caseRow);  // the test case's total goes with its steps

  const Finding* row = find(FindingKind::kRow, "S3");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->breaches.size(), 1u);
  EXPECT_EQ(row->measures[0].measure, "CPU(ms)");

  const Finding* gone = find(FindingKind::kGone, "TC_E");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->rows, 3);  // its test-case row and two steps
  EXPECT_EQ(FindingText(*gone), "gone test case Fw | TC_E | d | w, with its 3 rows");

  // Worst first: the wide causes outrank the single measure.
  for (size_t i = 1; i < v.findings.size(); ++i)
    EXPECT_GE(v.findings[i - 1].score, v.findings[i].score);
  EXPECT_GT(step->score, row->score);
}

// A test case added and one removed move no step total: the totals compare
// the test cases of both runs, the others' share is shown beside.
TEST(Findings, NewAndGoneTestCasesBreakNoStepRule) {
  const std::vector<Step> before = {
      {"TC_A", "S1", 100, 90}, {"TC_B", "S1", 100, 90}, {"TC_GONE", "S1", 300, 200}};
  const std::vector<Step> after = {
      {"TC_A", "S1", 101, 90}, {"TC_B", "S1", 99, 90}, {"TC_NEW", "S1", 500, 400}};
  const Verdict v = Compare(StepsRun("cur", after), StepsRun("ref", before), ToleranceRules());
  const LevelResult& steps = v.At(Level::kStep);
  EXPECT_EQ(steps.breaches, 0);
  ASSERT_EQ(steps.rows.size(), 1u);
  const MeasureResult& elps = steps.rows[0].measures[0];
  EXPECT_EQ(elps.reference, 200);
  EXPECT_EQ(elps.current, 200);
  EXPECT_EQ(elps.newCases, 500);
  EXPECT_EQ(elps.goneCases, 300);
}

TEST(Findings, NoBreachNoFinding) {
  const std::vector<Step> same = {{"TC_A", "S1", 100, 90}};
  const Verdict v = Compare(StepsRun("cur", same), StepsRun("ref", same), ToleranceRules());
  EXPECT_TRUE(v.findings.empty());
}

}  // namespace
}  // namespace verdict
