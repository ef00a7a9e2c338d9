#include "Verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "ConsoleReport.h"
#include "Format.h"
#include "History.h"
#include "JsonReport.h"
#include "testing/CaseTableRun.h"
#include "testing/Night.h"

namespace verdict {
namespace {

std::string TestData(const char* run) {
  const char* src = std::getenv("ZOT_SOURCE_DIR");
  return std::string(src ? src : ".") + "/verdict/testdata/" + run;
}

Verdict Judge(const char* ruleText = "") {
  verdict::Run cur, ref;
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

  // TC1 #Errors; TC1 Union ELPS and CPU; the Union step's ELPS total over
  // the test cases of both runs (460 -> 510: TC1's 50 ms more, TC3 and TC4 apart).
  EXPECT_EQ(v.breaches.size(), 4u);
  const LevelResult& s = v.At(Level::kStep);
  const MeasureResult& union_ = Measure(s, *Find(s, "Op | Boolean | Union"), "ELPS(ms)");
  EXPECT_EQ(union_.reference, 460);
  EXPECT_EQ(union_.current, 510);
  EXPECT_EQ(union_.outcome.state, MeasureState::kBreach);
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

// A summary file saved again with a byte-order mark is named as such, the
// dashboard (no header) as the tables, instead of a column said missing.
TEST(Verdict, AByteOrderMarkIsNamed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "verdict-bom";
  for (const char* suffix :
       {".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv", ".DashBoard.csv"}) {
    SCOPED_TRACE(suffix);
    fs::remove_all(dir);
    fs::copy(TestData("current"), dir);
    const fs::path file = dir / (std::string("ZOTOPAMeasure") + suffix);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF" << text;
    verdict::Run run;
    std::string error;
    EXPECT_FALSE(LoadRun(dir.string(), "ZOTOPAMeasure", &run, &error));
    EXPECT_EQ(error, "\"" + file.string() +
                         "\" starts with a byte-order mark (bytes EF BB BF), which a summary file "
                         "never holds: save it without one");
  }
  fs::remove_all(dir);
}

// Keys are told apart whatever bytes their texts hold: a separator byte
// inside a text does not make two keys one.
TEST(Verdict, KeysWithSeparatorBytesStayApart) {
  const std::string a = "FwGeom.tst,TC_Union\x1fX,d,w,";
  const std::string b = "FwGeom.tst\x1fTC_Union,X,d,w,";
  const std::string header = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
  const verdict::Run cur = testing::CaseTableRun("cur", header + a + "10,\n" + b + "20,\n");
  const LevelTable& table = cur.levels[static_cast<int>(Level::kCase)];
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].occurrences, 1);
  EXPECT_EQ(table.rows[1].occurrences, 1);

  const verdict::Run ref = testing::CaseTableRun("ref", header + a + "10,\n");
  const Verdict v = Compare(cur, ref, ToleranceRules());
  const LevelResult& cases = v.At(Level::kCase);
  EXPECT_EQ(cases.comparable, 1);
  EXPECT_EQ(cases.added, 1);
  EXPECT_EQ(JoinKey({"a", "bc"}) == JoinKey({"ab", "c"}), false);
  EXPECT_EQ(JoinKey({"", ""}) == JoinKey({""}), false);
}

// A verdict that compared nothing is no pass: exit 2, the level named.
TEST(Verdict, NothingComparedIsNoPass) {
  const std::string header = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
  const std::string tc1 = "Fw,TC1,d,w,10,\n", tc2 = "Fw,TC2,d,w,10,\n";
  const std::string figures = "\"Duration(ms)\",3350,\n\"#CaseStudies\",3,\n";
  struct Case {
    const char* what;
    std::string current, reference, currentDashboard, referenceDashboard;
    int exit;
    const char* why;
  } cases[] = {
      {"a case compared", header + tc1, header + tc1, figures, figures, 0, ""},
      {"header-only tables", header, header, "", "", 2, "no row compared at any level"},
      {"other test cases", header + tc2, header + tc1, figures, figures, 2,
       "case: the reference has 1 row, the current run none of them"},
      {"every row lost", header, header + tc1 + tc2, figures, figures, 2,
       "case: the reference has 2 rows, the current run none of them"},
      {"the dashboard lost", header + tc1, header + tc1, "", figures, 2,
       "dashboard: the reference has 2 figures, the current run none of them"},
      {"an empty reference", header + tc1, header, figures, figures, 2,
       "no row compared at any level"},
  };
  for (const Case& c : cases) {
    const verdict::Run cur = testing::CaseTableRun("cur", c.current, c.currentDashboard);
    const verdict::Run ref = testing::CaseTableRun("ref", c.reference, c.referenceDashboard);
    const Verdict v = Compare(cur, ref, ToleranceRules());
    EXPECT_EQ(v.NothingCompared(), c.why) << c.what;
    EXPECT_EQ(v.ExitStatus(), c.exit) << c.what;
    if (c.exit == 2) {
      EXPECT_EQ(VerdictLine(v), "nothing compared (" + std::string(c.why) + "): exit 2") << c.what;
    }
  }
}

// A figure gone from the current run's dashboard (or a column gone from its
// table) is not compared: no -100%, no improvement.
TEST(Verdict, VanishedFigureIsNoImprovement) {
  const std::string header = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
  const verdict::Run cur = testing::CaseTableRun(
      "cur", "Framework,TestCases,DataURL,With,\nFw,TC1,d,w,\n", "\"Duration(ms)\",3000,\n");
  const verdict::Run ref = testing::CaseTableRun("ref", header + "Fw,TC1,d,w,10,\n",
                                                 "\"Duration(ms)\",3350,\n\"#CaseStudies\",3,\n");
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse("* +10% level=dashboard", &error)) << error;
  const Verdict v = Compare(cur, ref, rules);
  const LevelResult& dash = v.At(Level::kDashBoard);
  const MeasureResult& gone = Measure(dash, dash.rows[0], "#CaseStudies");
  EXPECT_FALSE(gone.currentPresent);
  EXPECT_EQ(gone.outcome.state, MeasureState::kShown);
  EXPECT_FALSE(gone.outcome.change.has_value());
  EXPECT_EQ(Measure(dash, dash.rows[0], "Duration(ms)").outcome.state, MeasureState::kOk);
  const LevelResult& cases = v.At(Level::kCase);
  EXPECT_EQ(Measure(cases, cases.rows[0], "Elapsed_ms").outcome.state, MeasureState::kShown);
  EXPECT_TRUE(TopChanges(dash, 10, false).size() == 1);  // Duration only
  EXPECT_TRUE(TopChanges(cases, 10, false).empty());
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

// Runs of test cases with one measure, Elapsed_ms: each night a list of
// (test case, figure); a negative figure leaves the case out of that night.
verdict::Run CaseRun(const std::string& dir,
                     const std::vector<std::pair<std::string, double>>& cases) {
  std::string text = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
  for (const auto& [tc, ms] : cases)
    if (ms >= 0) text += "Fw," + tc + ",d,w," + PlainNumber(ms) + ",\n";
  return testing::CaseTableRun(dir, text);
}

// Nights of the same test cases, oldest first: nights[n][i] is case i's figure.
std::shared_ptr<History> Nights(const std::vector<std::string>& names,
                                const std::vector<std::vector<double>>& nights) {
  auto h = std::make_shared<History>();
  for (size_t n = nights.size(); n-- > 0;) {
    std::vector<std::pair<std::string, double>> cases;
    for (size_t i = 0; i < names.size(); ++i) cases.emplace_back(names[i], nights[n][i]);
    h->AddOlderNight(CaseRun("night" + std::to_string(n), cases));
  }
  return h;
}

// The nights of "TC" among twelve quiet test cases (about 1% of jitter), so
// that its level and measure have series to pool; a negative figure leaves
// TC out of that night. Returns TC's Elapsed_ms against them.
Verdict AmongQuietCases(const std::vector<double>& tc, double current,
                        const ToleranceRules& rules = ToleranceRules()) {
  const double jitter[] = {0, 0.01, -0.01, 0.005, -0.005, 0.008, -0.003};
  std::vector<std::string> names = {"TC"};
  for (int i = 0; i < 12; ++i) names.push_back("Q" + std::to_string(i));
  std::vector<std::vector<double>> nights;
  for (size_t n = 0; n < tc.size(); ++n) {
    std::vector<double> night = {tc[n]};
    for (int i = 0; i < 12; ++i)
      night.push_back(std::round(1000.0 * (i + 1) * (1 + jitter[(n + i) % 7])));
    nights.push_back(night);
  }
  std::vector<std::pair<std::string, double>> cur = {{"TC", current}};
  for (int i = 0; i < 12; ++i) cur.emplace_back(names[i + 1], 1000.0 * (i + 1));
  return Compare(CaseRun("cur", cur), Nights(names, nights), rules);
}

// Series of five nights judged by the noise model and the default rule
// (+10%): a move breaks when it is significant and beyond the limit.
TEST(VerdictAgainstNights, SeriesNoiseAndVerdicts) {
  const double kAbsent = -1;
  const struct {
    const char* what;
    std::vector<double> nights;  // oldest first
    double current;
    double median;
    BandState band;
    MeasureState state;
  } cases[] = {
      {"flat, 30% slower",
       {200, 200, 200, 200, 200},
       260,
       200,
       BandState::kOutside,
       MeasureState::kBreach},
      {"flat, 5% slower: significant, under the limit",
       {200, 200, 200, 200, 200},
       210,
       200,
       BandState::kOutside,
       MeasureState::kOk},
      {"flat, faster: an improvement never breaks",
       {200, 200, 200, 200, 200},
       100,
       200,
       BandState::kInside,
       MeasureState::kOk},
      {"noisy, +50%: within its noise",
       {100, 140, 80, 125, 95},
       150,
       100,
       BandState::kInside,
       MeasureState::kNoise},
      {"noisy, tenfold: beyond it",
       {100, 140, 80, 125, 95},
       1000,
       100,
       BandState::kOutside,
       MeasureState::kBreach},
      {"one odd night does not widen the spread",
       {100, 101, 99, 300, 100},
       120,
       100,
       BandState::kOutside,
       MeasureState::kBreach},
      {"in one night of five: the pooled spread",
       {kAbsent, kAbsent, kAbsent, kAbsent, 100},
       130,
       100,
       BandState::kOutside,
       MeasureState::kBreach},
  };
  for (const auto& c : cases) {
    const Verdict v = AmongQuietCases(c.nights, c.current);
    const LevelResult& l = v.At(Level::kCase);
    const RowResult& row = l.rows[0];
    ASSERT_EQ(row.key[1], "TC") << c.what;
    const MeasureResult& m = Measure(l, row, "Elapsed_ms");
    ASSERT_TRUE(m.band.has_value()) << c.what;
    ASSERT_TRUE(m.significance.has_value()) << c.what;
    EXPECT_EQ(m.significance->source, NoiseSource::kSeries) << c.what;
    EXPECT_DOUBLE_EQ(m.reference, c.median) << c.what;
    EXPECT_EQ(m.band->state, c.band) << c.what << ": " << BandStateName(m.band->state);
    EXPECT_EQ(m.outcome.state, c.state) << c.what << ": " << StateName(m.outcome.state);
    EXPECT_EQ(m.significance->significant, c.band == BandState::kOutside) << c.what;
    // Above the median, the band drawn is what the model calls noise.
    if (c.current > c.median) {
      EXPECT_EQ(c.current <= m.band->band.high, c.band == BandState::kInside) << c.what;
    }
    EXPECT_EQ(v.ExitStatus(), c.state == MeasureState::kBreach ? 3 : 0) << c.what;
    EXPECT_GT(v.judged, 10) << c.what;  // the quiet cases are in the family too
  }
}

// band=off gates on the limit alone; a later rule turns the model on again;
// a floor still makes small figures noise; a tiny family has no prior to
// pool and is gated by the limit alone.
TEST(VerdictAgainstNights, BandOffAndTooFewSeries) {
  const std::vector<double> noisy = {100, 140, 80, 125, 95};
  auto judge = [&](const char* ruleText) {
    ToleranceRules rules;
    std::string error;
    EXPECT_TRUE(rules.Parse(ruleText, &error)) << error;
    return AmongQuietCases(noisy, 150, rules).At(Level::kCase).rows[0].measures[0];
  };
  EXPECT_EQ(judge("").outcome.state, MeasureState::kNoise);
  const MeasureResult off = judge("Elapsed_ms band=off\n");
  EXPECT_EQ(off.band->state, BandState::kOff);
  EXPECT_FALSE(off.significance.has_value());
  EXPECT_EQ(off.outcome.state, MeasureState::kBreach);
  EXPECT_EQ(judge("* band=off\nElapsed_ms band=on\n").outcome.state, MeasureState::kNoise);
  EXPECT_EQ(judge("* band=off floor=200\n").outcome.state, MeasureState::kNoise);

  std::vector<std::vector<double>> alone;
  for (double f : noisy) alone.push_back({f});
  const Verdict v = Compare(CaseRun("cur", {{"TC", 150}}), Nights({"TC"}, alone), ToleranceRules());
  const MeasureResult& m = v.At(Level::kCase).rows[0].measures[0];
  EXPECT_EQ(m.band->state, BandState::kFewNights);
  EXPECT_EQ(m.outcome.state, MeasureState::kBreach);
}

// A figure written as an integer that spreads by less than a unit: its
// median (9) is off the series' centre by up to half a unit on every night
// to come, so a move from it is as uncertain as two roundings, not one and
// a share of the median's jitter.
TEST(VerdictAgainstNights, SmallIntegerFiguresAllowForTheirMediansRounding) {
  const Verdict v = AmongQuietCases({9, 9, 10, 9, 9, 9, 10, 9, 9, 9}, 11);
  const MeasureResult& m = v.At(Level::kCase).rows[0].measures[0];
  ASSERT_TRUE(m.significance.has_value());
  EXPECT_DOUBLE_EQ(m.reference, 9);
  EXPECT_GE(m.significance->scale, std::sqrt(2.0 / 12) / 9 * (1 - 1e-12));
  // A series spread over many units keeps its own noise: rounding is lost in it.
  const Verdict spread = AmongQuietCases({100, 140, 80, 125, 95}, 150);
  const MeasureResult& wide = spread.At(Level::kCase).rows[0].measures[0];
  ASSERT_TRUE(wide.significance.has_value());
  EXPECT_GT(wide.significance->scale, 0.1);
}

// A count that never moved has no noise: any rise of it is significant.
TEST(VerdictAgainstNights, CountsThatNeverMoved) {
  auto night = [](const std::string& dir, int errors) {
    std::string text = "Framework,TestCases,DataURL,With,#Errors,\n";
    for (int i = 0; i < 6; ++i)
      text += "Fw,TC" + std::to_string(i) + ",d,w," + std::to_string(i == 0 ? errors : 2) + ",\n";
    return testing::CaseTableRun(dir, text);
  };
  auto h = std::make_shared<History>();
  for (int n = 0; n < 5; ++n) h->AddOlderNight(night("n" + std::to_string(n), 0));
  const Verdict v = Compare(night("cur", 1), h, ToleranceRules());
  const MeasureResult& m = v.At(Level::kCase).rows[0].measures[0];
  ASSERT_TRUE(m.significance.has_value());
  EXPECT_EQ(m.significance->p, 0);
  EXPECT_EQ(m.outcome.state, MeasureState::kBreach);
  EXPECT_EQ(v.breaches.size(), 1u);
}

// Rows are matched against every night; gone means gone since the newest.
TEST(VerdictAgainstNights, RowsMetInSomeNights) {
  auto h = std::make_shared<History>();
  h->AddOlderNight(CaseRun("n3", {{"Kept", 10}, {"GoneNow", 10}, {"Back", -1}}));
  h->AddOlderNight(CaseRun("n2", {{"Kept", 12}, {"GoneNow", 10}, {"Back", 30}, {"Old", 5}}));
  h->AddOlderNight(CaseRun("n1", {{"Kept", 11}, {"Old", 5}}));
  const Verdict v =
      Compare(CaseRun("cur", {{"Back", 31}, {"Kept", 11}, {"Fresh", 1}}), h, ToleranceRules());
  EXPECT_TRUE(v.Banded());
  EXPECT_EQ(v.Nights(), 3);
  EXPECT_EQ(v.referenceDir, "n3");
  const LevelResult& l = v.At(Level::kCase);
  std::vector<std::string> seen;
  for (const RowResult& r : l.rows)
    seen.push_back(r.key[1] + ":" + RowStatusName(r.status) + ":" + std::to_string(r.nights));
  // The newest night's order, then older nights' rows; Old went before the
  // newest night and is not reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"Kept:comparable:3", "GoneNow:gone:2",
                                            "Back:comparable:1", "Fresh:new:0"}));
  EXPECT_EQ(l.comparable, 2);
  EXPECT_EQ(l.gone, 1);
  EXPECT_EQ(l.added, 1);
  EXPECT_EQ(Measure(l, l.rows[0], "Elapsed_ms").reference, 11);  // median of 11, 12, 10
  EXPECT_EQ(Measure(l, l.rows[1], "Elapsed_ms").reference, 10);
  EXPECT_FALSE(Measure(l, l.rows[1], "Elapsed_ms").band.has_value());  // gone: no band
  EXPECT_EQ(Measure(l, l.rows[2], "Elapsed_ms").band->state, BandState::kFewNights);
}

// With one night, a verdict against it is the verdict against that run.
TEST(VerdictAgainstNights, OneNightIsOneReference) {
  verdict::Run cur, ref;
  std::string error;
  ASSERT_TRUE(LoadRun(TestData("current"), "ZOTOPAMeasure", &cur, &error)) << error;
  ASSERT_TRUE(LoadRun(TestData("reference"), "ZOTOPAMeasure", &ref, &error)) << error;
  auto h = std::make_shared<History>();
  h->AddOlderNight(ref);
  const Verdict one = Compare(cur, h, ToleranceRules());
  EXPECT_FALSE(one.Banded());
  EXPECT_EQ(one.breaches.size(), 4u);
  for (const LevelResult& l : one.levels)
    for (const RowResult& r : l.rows)
      for (const MeasureResult& m : r.measures) EXPECT_FALSE(m.band.has_value());
  // The same run twice as nights: medians are its figures, nothing moves
  // beyond the limit that did not before, and every band is too short.
  h->AddOlderNight(ref);
  const Verdict two = Compare(cur, h, ToleranceRules());
  EXPECT_TRUE(two.Banded());
  ASSERT_EQ(two.breaches.size(), one.breaches.size());
  const RowResult& row = two.At(Level::kCase).rows[0];
  EXPECT_EQ(row.nights, 2);
  EXPECT_EQ(row.measures[0].band->state, BandState::kFewNights);
}

// A fixed pseudo-random sequence, uniform in [-1, 1): the nights' jitter,
// the same on every machine.
class UniformDraws {
 public:
  explicit UniformDraws(unsigned seed) : state_(seed) {}
  double operator()() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<double>((state_ >> 8) & 0xffff) / 32768.0 - 1;
  }

 private:
  unsigned state_;
};

// Twenty test cases of three steps: TC0's steps are ten times longer and
// jitter by 20%, the others' by 1% (a fixed pseudo-random draw per figure).
// A step slower by 7% in every test case moves its total, which TC0's
// jitter sways, within the total's own noise, and each test case's row under
// its 10% limit; only the step's mean move over the test cases shows it.
Run StepNight(int n, double s0Factor) {
  testing::NightBuilder night({"ELPS(ms)"}, 1, PlainNumber);
  UniformDraws draw(12345u + 7919u * static_cast<unsigned>(n));
  for (int c = 0; c < 20; ++c) {
    for (int s = 0; s < 3; ++s) {
      const double jitter = std::exp((c == 0 ? 0.35 : 0.017) * draw());  // sd 20% and 1%
      const double elps =
          std::round((c == 0 ? 5000 : 1000 + 50 * c) * jitter * (s == 0 ? s0Factor : 1));
      night.AddStep("Fw,TC" + std::to_string(c) + ",d,w", "S" + std::to_string(s), {elps});
    }
  }
  return night.Build("nights/n" + std::to_string(10 + n));
}

TEST(VerdictAgainstNights, AStepWideShiftIsFoundByItsGroup) {
  auto h = std::make_shared<History>();
  for (int n = 9; n >= 0; --n) h->AddOlderNight(StepNight(n, 1));
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse("*(ms) +2% level=step\n", &error)) << error;
  EXPECT_EQ(Compare(StepNight(10, 1), h, rules).ExitStatus(), 0);  // jitter alone

  const Verdict v = Compare(StepNight(10, 1.07), h, rules);
  const LevelResult& steps = v.At(Level::kStep);
  int breaches = 0;
  for (const Breach& b : v.breaches) {
    ASSERT_EQ(b.level, Level::kStep);  // the rows within their limits
    ASSERT_TRUE(b.measure);
    const RowResult& row = steps.rows[b.row];
    EXPECT_EQ(row.key[2], "S0");
    const MeasureResult& m = row.measures[*b.measure];
    ASSERT_TRUE(m.significance);
    EXPECT_TRUE(m.significance->byGroup);
    EXPECT_GT(PValue(*m.significance), v.cutoff);  // its own test alone would call it noise
    ++breaches;
  }
  EXPECT_EQ(breaches, 1);
}

// Thirty test cases of six steps, each step's time jittering by 3%: in
// TC0..TC14 six steps of 1000 ms share the time, in TC15..TC29 one step of
// 20000 ms carries 95% of it. `bump` multiplies TC29's big step.
Run SharesNight(int n, double bump) {
  testing::NightBuilder night({"ELPS(ms)"}, 1, PlainNumber);
  UniformDraws draw(777u + 104729u * static_cast<unsigned>(n));
  for (int c = 0; c < 30; ++c) {
    for (int s = 0; s < 6; ++s) {
      const double base = c < 15 ? 1000 : (s == 0 ? 20000 : 200);
      const double elps =
          std::round(base * std::exp(0.052 * draw()) * (c == 29 && s == 0 ? bump : 1));
      night.AddStep("Fw,TC" + std::to_string(c) + ",d,w", "S" + std::to_string(s), {elps});
    }
  }
  return night.Build("nights/n" + std::to_string(10 + n));
}

// A test case's total is as noisy as the steps that carry it: one step of
// 95% of the time makes it about as noisy as that step, six even steps
// make it quieter by sqrt(6). A draw of that step within its own noise
// is noise in the total too; a real move of it still breaks the total.
TEST(VerdictAgainstNights, ATotalThatOneStepCarriesIsAsNoisyAsThatStep) {
  auto h = std::make_shared<History>();
  for (int n = 7; n >= 0; --n) h->AddOlderNight(SharesNight(n, 1));
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse("* +5% level=case\n", &error)) << error;
  auto total = [](const Verdict& v, int tc) -> const MeasureResult& {
    const LevelResult& l = v.At(Level::kCase);
    const RowResult* row = Find(l, "Fw | TC" + std::to_string(tc) + " | d | w");
    EXPECT_NE(row, nullptr) << tc;
    static MeasureResult none;
    return row ? Measure(l, *row, "Elapsed_ms") : none;
  };
  const Verdict jitter = Compare(SharesNight(8, 1), h, rules);
  EXPECT_EQ(jitter.ExitStatus(), 0);
  // Each total's scale also rests on its own few nights: the typical ones.
  auto medianScale = [&](int from) {
    std::vector<double> scales;
    for (int tc = from; tc < from + 15; ++tc) {
      const MeasureResult& m = total(jitter, tc);
      EXPECT_TRUE(m.significance) << tc;
      if (m.significance) scales.push_back(m.significance->scale);
    }
    std::sort(scales.begin(), scales.end());
    return scales.empty() ? 0.0 : scales[scales.size() / 2];
  };
  EXPECT_GT(medianScale(15), 1.8 * medianScale(0));

  const struct {
    double bump;
    MeasureState state;
  } cases[] = {{1.10, MeasureState::kNoise}, {1.6, MeasureState::kBreach}};
  for (const auto& c : cases) {
    const Verdict v = Compare(SharesNight(8, c.bump), h, rules);
    const MeasureResult& m = total(v, 29);
    EXPECT_GT(m.current, 1.05 * m.reference) << c.bump;  // beyond the limit
    EXPECT_EQ(m.outcome.state, c.state) << c.bump << ": " << StateName(m.outcome.state);
  }
}

// The rows of a large level are judged on several threads against nights:
// the verdict, every figure's noise and the groups' tests included, is the
// same on any number of them (the runs' borders fall inside test cases).
TEST(CompareThreads, TheVerdictIsTheSameOnAnyNumberOfThreads) {
  uint32_t state = 12345;
  auto jitter = [&state] {  // a small deterministic generator: 0.95 .. 1.05
    state = state * 1664525u + 1013904223u;
    return 0.95 + 0.1 * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  auto night = [&](const std::string& dir, double slower) {
    testing::NightBuilder b({"Elapsed_ms", "HeapBytes"});
    for (int c = 0; c < 91; ++c) {
      const std::string key = "Fw,TC" + std::to_string(c) + ",d,w";
      for (int st = 0; st < 50; ++st) {
        const double base = 100 + 7 * st + c;
        b.AddStep(key, "S" + std::to_string(st),
                  {std::round(base * jitter() * (c == 7 ? slower : 1)), 1000 * base * jitter()});
      }
    }
    return b.Build(dir);
  };
  auto history = std::make_shared<History>();
  std::vector<verdict::Run> nights;
  for (int n = 0; n < 4; ++n) nights.push_back(night("n" + std::to_string(n), 1));
  for (auto n = nights.rbegin(); n != nights.rend(); ++n) history->AddOlderNight(*n);
  const verdict::Run current = night("cur", 1.3);
  std::string one;
  for (int threads : {1, 3}) {
    CompareOptions o;
    o.threads = threads;
    const Verdict v = Compare(current, history, ToleranceRules(), o);
    ASSERT_GT(v.At(Level::kCaseStep).rows.size(), 2 * 2048u);
    const std::string json = JsonReport(v);
    if (threads == 1) {
      one = json;
      EXPECT_FALSE(v.breaches.empty());  // the slower test case is found
    } else {
      EXPECT_EQ(json, one) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace verdict
