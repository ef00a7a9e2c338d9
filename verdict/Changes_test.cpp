#include "Changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "Accept.h"
#include "History.h"
#include "Verdict.h"
#include "testing/Night.h"

namespace verdict {
namespace {

constexpr int kCases = 8, kSteps = 3;

// The factor of test case `c`, step `s` on night `n`.
using Plan = std::function<double(int c, int s, int n)>;

// A night of kCases test cases of kSteps steps, each figure with a fixed
// jitter of up to +/-2% around a base of its own, times the plan's factor;
// the test cases' rows and the steps over the run are the sums.
Run Night(int n, const Plan& plan) {
  testing::NightBuilder night({"ELPS(ms)", "CPU(ms)"}, 1);
  for (int c = 0; c < kCases; ++c) {
    const std::string key = "Fw,TC" + std::to_string(c) + ",d" + std::to_string(c) + ",w";
    for (int s = 0; s < kSteps; ++s) {
      const double jitter = 1 + 0.01 * ((c * 7 + s * 3 + n * 11) % 5 - 2);
      const double elps = (100 + 40 * s + 10 * c) * jitter * plan(c, s, n);
      night.AddStep(key, "S" + std::to_string(s), {elps, elps * 0.9});
    }
  }
  return night.Build("nights/n" + std::to_string(10 + n));
}

std::shared_ptr<History> Nights(int nights, const Plan& plan) {
  auto h = std::make_shared<History>();
  for (int n = nights - 1; n >= 0; --n) h->AddOlderNight(Night(n, plan));
  return h;
}

// Step S1 30% slower from night 6 (n16) in every test case; test case TC5
// 50% slower in every step from night 3 (n13); S0 of TC2 twice as slow on
// night 8 alone.
double TwoChangesAndAnOutlier(int c, int s, int n) {
  double f = 1;
  if (s == 1 && n >= 6) f *= 1.3;
  if (c == 5 && n >= 3) f *= 1.5;
  if (c == 2 && s == 0 && n == 8) f *= 2;
  return f;
}

std::string KeyText(const ChangeGroup& g) {
  std::string s;
  for (const auto& [column, value] : g.key) s += column + "=" + value + " ";
  return s;
}

TEST(Changes, OneChangeOneLine) {
  const ChangeReport r = FindChanges(Nights(12, TwoChangesAndAnOutlier), ToleranceRules(), {});
  std::string all;
  for (const ChangeGroup& g : r.groups)
    all += std::string(ChangeKindName(g.kind)) + "@" + std::to_string(g.night) + " " + KeyText(g) +
           "| ";
  for (const SeriesPoint& p : r.points)
    all += "\n" + std::to_string(static_cast<int>(p.level)) + "/" + std::to_string(p.row) + "/" +
           std::to_string(p.measure) + "@" + std::to_string(p.night) +
           ChangeKindName(p.change.kind);
  ASSERT_EQ(r.groups.size(), 3u) << all;

  // Newest first: the outlier of night 8, the step of night 6, the test case of night 3.
  const ChangeGroup& odd = r.groups[0];
  EXPECT_EQ(odd.kind, ChangeKind::kOutlier) << all;
  EXPECT_EQ(odd.night, 8);
  // The step, its test case's row and the step over the run moved with it.
  EXPECT_EQ(odd.scope, ChangeScope::kCase);
  EXPECT_EQ(KeyText(odd), "Framework=Fw TestCases=TC2 DataURL=d2 With=w ");
  // ELPS(ms) and CPU(ms) of the step, the test case's Elapsed_ms, the run's ELPS(ms).
  EXPECT_EQ(odd.points.size(), 4u);
  EXPECT_GT(odd.change, 0.1);

  const ChangeGroup& step = r.groups[1];
  EXPECT_EQ(step.kind, ChangeKind::kChange) << all;
  EXPECT_EQ(step.scope, ChangeScope::kStep);
  EXPECT_EQ(step.night, 6);
  EXPECT_EQ(step.nightsSince, 6);
  EXPECT_EQ(KeyText(step), "Category=Op Type=T Name=S1 ");
  EXPECT_EQ(step.rows, kCases);
  EXPECT_EQ(step.rowsPresent, kCases);
  EXPECT_NEAR(step.change, 0.3, 0.03);
  // The step over the run moved with it: part of the same change.
  EXPECT_TRUE(std::any_of(step.points.begin(), step.points.end(),
                          [&](size_t i) { return r.points[i].level == Level::kStep; }));
  // ELPS(ms) and CPU(ms) in every test case, and the test cases' own rows.
  ASSERT_EQ(step.measures.size(), 3u);
  for (const MeasureMove& m : step.measures) EXPECT_EQ(m.rows, kCases) << m.measure;

  const ChangeGroup& tc = r.groups[2];
  EXPECT_EQ(tc.kind, ChangeKind::kChange) << all;
  EXPECT_EQ(tc.scope, ChangeScope::kCase);
  EXPECT_EQ(tc.night, 3);
  EXPECT_EQ(KeyText(tc), "Framework=Fw TestCases=TC5 DataURL=d5 With=w ");
  EXPECT_EQ(tc.rows, 1 + kSteps);  // its own row and its steps
  EXPECT_EQ(tc.rowsPresent, 1 + kSteps);
  EXPECT_NEAR(tc.change, 0.5, 0.05);

  // Every point belongs to exactly one group.
  std::vector<int> owners(r.points.size(), 0);
  for (const ChangeGroup& g : r.groups)
    for (size_t i : g.points) ++owners[i];
  EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), static_cast<long>(owners.size()));

  // The last change point of each series.
  const History& h = *r.history;
  const size_t tc0s1 =
      *h.FindRow(Level::kCaseStep, JoinKey({"Fw", "TC0", "d0", "w", "Op", "T", "S1"}));
  const size_t tc0s0 =
      *h.FindRow(Level::kCaseStep, JoinKey({"Fw", "TC0", "d0", "w", "Op", "T", "S0"}));
  EXPECT_EQ(r.LastChange(Level::kCaseStep, tc0s1, 0), 6);
  EXPECT_EQ(r.LastChange(Level::kCaseStep, tc0s0, 0), -1);
}

TEST(Changes, JitterAloneHasNone) {
  const ChangeReport r =
      FindChanges(Nights(20, [](int, int, int) { return 1.0; }), ToleranceRules(), {});
  EXPECT_TRUE(r.groups.empty());
  EXPECT_GT(r.series, 0u);
}

TEST(Changes, SameResultOnAnyNumberOfThreads) {
  const Plan plan = [](int c, int s, int n) {
    return (s == 2 && n >= 5) || (c == 1 && n >= 7) ? 1.4 : 1;
  };
  const auto h = Nights(12, plan);
  ChangeOptions one, many;
  many.threads = 5;
  const ChangeReport a = FindChanges(h, ToleranceRules(), one);
  const ChangeReport b = FindChanges(h, ToleranceRules(), many);
  ASSERT_EQ(a.points.size(), b.points.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    EXPECT_EQ(a.points[i].row, b.points[i].row);
    EXPECT_EQ(a.points[i].night, b.points[i].night);
  }
  EXPECT_EQ(a.groups.size(), b.groups.size());
}

// An accepted change leaves its series' change points out, on its first
// night or one night either side; other changes and the outliers stay.
TEST(Changes, AcceptedChangesAreLeftOut) {
  const auto h = Nights(12, TwoChangesAndAnOutlier);
  // The lines that accept the change of S1 on `night`: its rows, its total
  // over the run and the test cases' totals it moved.
  auto step = [](const std::string& night, const std::string& name) {
    return night + " * level=casestep Name=" + name + "\n" + night + " * level=step Name=" + name +
           "\n" + night + " Elapsed_ms level=case\n";
  };
  const struct {
    std::string accept;
    std::string changes;  // the nights of the changes still reported, newest first
  } cases[] = {
      {"", "6 3"},
      {step("n16", "S1"), "3"},
      {step("n15", "S1"), "3"},  // one night early
      {step("n17", "S1"), "3"},  // one night late
      {step("n18", "S1"), "6 3"},
      {step("n14", "S1"), "6 3"},
      {step("n16", "S2"), "6 3"},  // another step
      {"n13 * level=casestep TestCases=TC5\nn13 * level=case TestCases=TC5\n", "6"},
  };
  for (const auto& c : cases) {
    AcceptedChanges accepted;
    std::string error;
    ASSERT_TRUE(accepted.Parse(c.accept, &error)) << error;
    ChangeOptions options;
    options.accepted = &accepted;
    const ChangeReport r = FindChanges(h, ToleranceRules(), options);
    std::string nights;
    for (const ChangeGroup& g : r.groups)
      if (g.kind == ChangeKind::kChange)
        nights += (nights.empty() ? "" : " ") + std::to_string(g.night);
    EXPECT_EQ(nights, c.changes) << c.accept;
    EXPECT_EQ(r.Count(ChangeKind::kOutlier), 1u) << c.accept;
  }
}

// The verdict against nights with change points: a level that moved and
// held is the new normal (a figure back at the old level breaks against
// it); a move begun two nights ago that goes on tonight continues that
// change.
TEST(Changes, VerdictJudgesSinceTheLastChange) {
  const int nights = 14;
  const Plan plan = [&](int c, int s, int n) {
    double f = 1;
    if (c != 3 && s == 1 && n >= 9 && n < nights) f *= 0.7;  // held for 5 nights, not tonight
    if (c == 3 && n >= nights - 2) f *= 1.5;  // the last two nights, and tonight further
    if (c == 3 && n == nights) f *= 1.1;
    return f;
  };
  const auto h = Nights(nights, plan);
  const verdict::Run tonight = Night(nights, plan);
  const ChangeReport changes = FindChanges(h, ToleranceRules(), {});
  const Verdict plain = Compare(tonight, h, ToleranceRules());
  const Verdict v = Compare(tonight, h, ToleranceRules(), {}, &changes);
  EXPECT_TRUE(v.changePoints);

  // Breaches of step S1 in test cases other than TC3, and how many of them
  // say they are new.
  auto stepBreaches = [](const Verdict& verdict, int* fresh) {
    int n = 0;
    for (const Breach& b : verdict.breaches) {
      if (b.level != Level::kCaseStep || !b.measure) continue;
      const RowResult& row = verdict.At(b.level).rows[b.row];
      if (row.key[6] != "S1" || row.key[1] == "TC3") continue;
      const MeasureResult& m = row.measures[*b.measure];
      ++n;
      if (fresh && m.band && !m.band->continues && m.band->from == 9) ++*fresh;
    }
    return n;
  };
  EXPECT_EQ(stepBreaches(plain, nullptr), 0);  // back within the nights' range
  int fresh = 0;
  EXPECT_EQ(stepBreaches(v, &fresh), 2 * (kCases - 1));  // +43% against the new level
  EXPECT_EQ(fresh, 2 * (kCases - 1));

  int continued = 0;
  for (const Breach& b : v.breaches) {
    if (b.level != Level::kCaseStep || !b.measure) continue;
    const RowResult& row = v.At(b.level).rows[b.row];
    if (row.key[1] != "TC3") continue;
    const MeasureResult& m = row.measures[*b.measure];
    ASSERT_TRUE(m.band);
    ASSERT_TRUE(m.band->continues) << row.key[6];
    EXPECT_EQ(m.band->continues->night, nights - 2);
    EXPECT_EQ(m.band->continues->nights, 3);
    ++continued;
  }
  EXPECT_EQ(continued, 2 * kSteps);  // ELPS(ms) and CPU(ms) of each of its steps
  // Its finding says so too.
  const auto tc3 = std::find_if(v.findings.begin(), v.findings.end(), [](const Finding& f) {
    return std::any_of(f.key.begin(), f.key.end(), [](const auto& k) { return k.second == "TC3"; });
  });
  ASSERT_NE(tc3, v.findings.end());
  ASSERT_TRUE(tc3->continues);
  EXPECT_EQ(*tc3->continues, std::make_pair(nights - 2, 3));
}

}  // namespace
}  // namespace verdict
