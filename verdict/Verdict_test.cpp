#include "Verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Format.h"

namespace verdict {
namespace {

std::string TestData(const char* run) {
  const char* src = std::getenv("ZOT_SOURCE_DIR");
  return std::string(src ? src : ".") + "/verdict/testdata/" + run;
}

Verdict Judge(const char* ruleText = "") {
  Run cur, ref;
  std::string error;
  EXPECT_TRUE(LoadRun(TestData("current"), "ZOTOPAMeasure", &cur, &error)) << error;
  EXPECT_TRUE(LoadRun(TestData("reference"), "ZOTOPAMeasure", &ref, &error)) << error;
  ToleranceRules rules;
  EXPECT_TRUE(rules.Parse(ruleText, &error)) << error;
  return Compare(cur, ref, rules);
}

const RowResult* Find(const LevelResult& l, const std::string& keyText) {
  for (const RowResult& r : l.rows)
    if (KeyText(r) == keyText) return &r;
  return nullptr;
}

const MeasureResult& Measure(const LevelResult& l, const RowResult& r, const std::string& name) {
  for (const MeasureResult& m : r.measures)
    if (l.measures[m.measure] == name) return m;
  static MeasureResult none;
  ADD_FAILURE() << "no measure " << name;
  return none;
}

// TC1 gains a step, loses one and changes one; a step met twice in the log is summed.
TEST(Verdict, StepsWithinEachTestCase) {
  const Verdict v = Judge();
  const LevelResult& cs = v.At(Level::kCaseStep);
  EXPECT_EQ(cs.comparable, 4);  // TC1 Union, TC1 Fillet, TC2 Union, the keyless Union
  EXPECT_EQ(cs.added, 2);       // TC1's script step, TC4 Union
  EXPECT_EQ(cs.gone, 2);        // TC1 IO Read, TC3 Union
  EXPECT_EQ(cs.keylessCurrent, 1);
  EXPECT_EQ(cs.keylessReference, 1);

  const RowResult* changed = Find(cs, "Op | Boolean | Union @ FwA | TC1 | d/one.model | w=1");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->status, RowStatus::kComparable);
  const MeasureResult& elps = Measure(cs, *changed, "ELPS(ms)");
  EXPECT_EQ(elps.reference, 150);  // 100 + 50
  EXPECT_EQ(elps.current, 200);    // 130 + 70
  EXPECT_EQ(elps.outcome.state, MeasureState::kBreach);
  EXPECT_EQ(Measure(cs, *changed, "#Measures").current, 3);

  const RowResult* same = Find(cs, "Op | Fillet | Edge @ FwA | TC1 | d/one.model | w=1");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(Measure(cs, *same, "ELPS(ms)").outcome.change, 0.0);

  const RowResult* gone = Find(cs, "IO | Read | Model @ FwA | TC1 | d/one.model | w=1");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->status, RowStatus::kGone);
  EXPECT_FALSE(gone->breach);  // only with missing=fail

  const RowResult* gained =
      Find(cs, "Op | Script | <script>alert(1)</script> @ FwA | TC1 | d/one.model | w=1");
  ASSERT_NE(gained, nullptr);
  EXPECT_EQ(gained->status, RowStatus::kNew);
  EXPECT_FALSE(gained->breach);
  EXPECT_EQ(Measure(cs, *gained, "#Errors").outcome.state, MeasureState::kShown);

  const RowResult* keyless = Find(cs, "Op | Boolean | Union @ (no test case)");
  ASSERT_NE(keyless, nullptr);
  EXPECT_TRUE(keyless->keyless);
}

TEST(Verdict, CasesStepsAndDashBoard) {
  const Verdict v = Judge();
  const LevelResult& c = v.At(Level::kCase);
  EXPECT_EQ(c.comparable, 2);
  EXPECT_EQ(c.added, 1);
  EXPECT_EQ(c.gone, 1);
  const RowResult* tc1 = Find(c, "FwA | TC1 | d/one.model | w=1");
  ASSERT_NE(tc1, nullptr);
  // An error count from 0 (empty) to 1 breaks the default rule, without a percentage.
  const MeasureResult& errors = Measure(c, *tc1, "#Errors");
  EXPECT_FALSE(errors.outcome.change.has_value());
  EXPECT_EQ(errors.outcome.state, MeasureState::kBreach);
  EXPECT_EQ(FormatChange(errors), "new");
  // A ratio cell is shown, not gated, and compared by its value.
  const MeasureResult& ratio = Measure(c, *tc1, "ElucidationELPS");
  EXPECT_EQ(ratio.outcome.state, MeasureState::kShown);
  EXPECT_NEAR(ratio.current, 900.0 / 1050, 1e-12);

  const LevelResult& d = v.At(Level::kDashBoard);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(Measure(d, d.rows[0], "When report").outcome.state, MeasureState::kText);
  EXPECT_EQ(Measure(d, d.rows[0], "Duration(ms)").outcome.state, MeasureState::kShown);

  EXPECT_EQ(v.breaches.size(), 3u);  // TC1 #Errors; TC1 Union ELPS and CPU
  EXPECT_EQ(v.ExitStatus(), 3);

  // Geometric mean of current/reference over rows positive in both runs.
  ASSERT_FALSE(c.geometricMeans.empty());
  EXPECT_EQ(c.geometricMeans[0].measure, "Elapsed_ms");
  EXPECT_NEAR(c.geometricMeans[0].ratio, std::sqrt(1050.0 / 1000 * 2000.0 / 2000), 1e-12);
  EXPECT_EQ(c.geometricMeans[0].rows, 2);
}

TEST(Verdict, RulesChangeTheOutcome) {
  // Looser: nothing breaks.
  EXPECT_EQ(Judge("* +50%\n#Errors ignore\n").ExitStatus(), 0);
  // Gone and new rows break only when a rule says so.
  const Verdict v = Judge(
      "* +50%\n#Errors ignore\n* level=case missing=fail\n"
      "* level=casestep TestCases=TC1 new=fail\n");
  ASSERT_EQ(v.breaches.size(), 2u);
  const RowResult& goneCase = v.At(Level::kCase).rows[v.breaches[0].row];
  EXPECT_EQ(KeyText(goneCase), "FwA | TC3 | d/three.model | w=3");
  EXPECT_FALSE(v.breaches[0].measure.has_value());
  EXPECT_EQ(goneCase.ruleLine, 3);
  const RowResult& newStep = v.At(Level::kCaseStep).rows[v.breaches[1].row];
  EXPECT_EQ(newStep.status, RowStatus::kNew);
  EXPECT_EQ(newStep.key[1], "TC1");
  // A dashboard figure is gated only by a level=dashboard rule.
  const Verdict d =
      Judge("* +50%\n#Errors ignore\nDuration(ms) level=dashboard direction=up +1%\n");
  ASSERT_EQ(d.breaches.size(), 1u);
  EXPECT_EQ(d.breaches[0].level, Level::kDashBoard);
}

TEST(Verdict, MissingFileIsNamed) {
  verdict::Run run;
  std::string error;
  EXPECT_FALSE(LoadRun(TestData("current"), "nightly", &run, &error));
  EXPECT_NE(error.find("nightly.CaseStudies.csv\""), std::string::npos) << error;
}

TEST(Verdict, MissingKeyColumnIsNamed) {
  CsvTable csv;
  ParseSummaryText("Framework,TestCases,Elapsed_ms,\nFw,TC,1,\n", true, &csv);
  LevelTable t;
  std::string error;
  EXPECT_FALSE(BuildLevelTable(SpecOf(Level::kCase), csv, &t, &error));
  EXPECT_EQ(error, "has no column \"DataURL\"");
}

// Replays the reader's fuzz corpus: every input reads as each level, and a
// run judged against itself has no breach.
TEST(Verdict, FuzzCorpusReplays) {
  const char* src = std::getenv("ZOT_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZOT_SOURCE_DIR not set";
  int seen = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(src) + "/fuzz/corpus/verdict_SummaryCsv")) {
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    verdict::Run run;
    for (const LevelSpec& spec : Levels()) {
      CsvTable csv;
      ParseSummaryText(bytes, spec.level != Level::kDashBoard, &csv);
      std::string error;
      BuildLevelTable(spec, csv, &run.levels[static_cast<int>(spec.level)], &error);
    }
    EXPECT_TRUE(Compare(run, run, ToleranceRules()).breaches.empty()) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace verdict
