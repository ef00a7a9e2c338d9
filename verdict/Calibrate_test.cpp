#include "Calibrate.h"

#include <gtest/gtest.h>

#include <random>

#include "Format.h"
#include "Tolerance.h"
#include "testing/CaseTableRun.h"

namespace verdict {
namespace {

// One night of 100 test cases whose figures jitter uniformly by +/- the
// given fraction around a base of their own; #Errors stays at 2.
Run JitteredNight(int night, std::mt19937* rng, const std::vector<double>& jitter) {
  const std::vector<std::string> measures = {"Elapsed_ms", "CPU_ms", "HeapBytesPEAK"};
  std::string text = "Framework,TestCases,DataURL,With,Elapsed_ms,CPU_ms,HeapBytesPEAK,#Errors,\n";
  for (int tc = 0; tc < 100; ++tc) {
    text += "Fw,TC" + std::to_string(tc) + ",d,w,";
    for (size_t m = 0; m < measures.size(); ++m) {
      const double u = static_cast<double>((*rng)()) / std::mt19937::max() * 2 - 1;
      text += PlainNumber((1000.0 + 37 * tc) * (1 + jitter[m] * u)) + ",";
    }
    text += "2,\n";
  }
  return testing::CaseTableRun("night" + std::to_string(night), text, "Duration(ms),5000,\n");
}

const MeasureJitter* Find(const std::vector<MeasureJitter>& all, Level level, const char* m) {
  for (const MeasureJitter& j : all)
    if (j.level == level && j.measure == m) return &j;
  return nullptr;
}

// Ten nights of one build with a known jitter per measure: a figure that
// moves uniformly by +/- j gives night-to-night changes whose 95th
// percentile is about 1.56 j (1.60 j at j = 20%); the calibration finds it
// within 10%. The suggested limit is the model's, which grows with the
// jitter and lies beyond what the nights' own changes reach, and the
// suggested file gates each measure at it, rounded up.
TEST(Calibrate, TenNightsOfKnownJitter) {
  const std::vector<double> jitter = {0.05, 0.10, 0.20};
  std::mt19937 rng(20261224);
  std::vector<verdict::Run> runs;
  for (int n = 0; n < 10; ++n) runs.push_back(JitteredNight(n, &rng, jitter));
  History h;
  for (size_t n = runs.size(); n-- > 0;) h.AddOlderNight(runs[n]);
  const std::vector<MeasureJitter> all = Calibrate(h);

  const struct {
    const char* measure;
    double expected;
  } cases[] = {
      {"Elapsed_ms", 1.56 * 0.05}, {"CPU_ms", 1.56 * 0.10}, {"HeapBytesPEAK", 1.60 * 0.20}};
  ToleranceRules rules;
  const std::string file = SuggestedToleranceFile(h, all);
  std::string error;
  ASSERT_TRUE(rules.Parse(file, &error)) << error << "\n" << file;
  for (const auto& c : cases) {
    const MeasureJitter* j = Find(all, Level::kCase, c.measure);
    ASSERT_NE(j, nullptr) << c.measure;
    EXPECT_EQ(j->pairs, 900) << c.measure;  // 100 rows x 9 consecutive pairs
    EXPECT_NEAR(j->p95, c.expected, 0.10 * c.expected) << c.measure;
    EXPECT_GT(j->z, 3) << c.measure;  // 1% over 300 figures
    EXPECT_GT(j->limit, j->p95) << c.measure;
    EXPECT_GE(j->percent, j->limit * 100 - 1e-9);
    EXPECT_LT(j->percent, j->limit * 100 + 1);
    const Settings s = rules.Resolve(SpecOf(Level::kCase), {"Fw", "TC1", "d", "w"}, c.measure);
    EXPECT_DOUBLE_EQ(s.tolerance, j->percent / 100.0) << c.measure;
  }
  EXPECT_LT(Find(all, Level::kCase, "Elapsed_ms")->limit, Find(all, Level::kCase, "CPU_ms")->limit);
  EXPECT_LT(Find(all, Level::kCase, "CPU_ms")->limit,
            Find(all, Level::kCase, "HeapBytesPEAK")->limit);
  const MeasureJitter* flat = Find(all, Level::kCase, "#Errors");
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->p95, 0);
  EXPECT_NE(file.find("\n#Errors       +0% level=case  # 900 pairs"), std::string::npos) << file;
  // The dashboard is gated only by rules that name it: suggested as a comment.
  EXPECT_NE(file.find("\n# Duration(ms)  +0% level=dashboard  # 9 pairs"), std::string::npos)
      << file;
  EXPECT_FALSE(rules.Resolve(SpecOf(Level::kDashBoard), {}, "Duration(ms)").matched);
}

TEST(Calibrate, PercentileByNearestRank) {
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i);
  EXPECT_EQ(Percentile95(&twenty), 19);  // 19 of 20 are 19 or less
  std::vector<double> three = {0.3, 0.1, 0.2};
  EXPECT_EQ(Percentile95(&three), 0.3);
  std::vector<double> none;
  EXPECT_EQ(Percentile95(&none), 0);
}

// Pairs are consecutive nights of a row, the earlier figure not 0; names
// that no rule can hold, and measures without pairs, stay comments.
TEST(Calibrate, PairsAndNamesThatNoRuleHolds) {
  auto night = [](const char* dir, const std::string& rows) {
    return testing::CaseTableRun(
        dir, "Framework,TestCases,DataURL,With,Wall time,Elapsed_ms,Ticks[1],\n" + rows);
  };
  History h;  // newest first
  h.AddOlderNight(night("n3", "F,A,d,w,1,130,5,\nF,B,d,w,1,50,n/a,\n"));
  h.AddOlderNight(night("n2", "F,A,d,w,1,100,5,\n"));
  h.AddOlderNight(night("n1", "F,A,d,w,1,0,5,\nF,B,d,w,1,40,n/a,\n"));
  const std::vector<MeasureJitter> all = Calibrate(h);
  const MeasureJitter* elapsed = Find(all, Level::kCase, "Elapsed_ms");
  ASSERT_NE(elapsed, nullptr);
  EXPECT_EQ(elapsed->pairs, 1);  // A: 0 -> 100 has no percentage; B skips a night
  EXPECT_NEAR(elapsed->p95, 0.3, 1e-12);
  EXPECT_EQ(elapsed->series, 0);    // no row has three positive figures
  EXPECT_EQ(elapsed->percent, 30);  // so the limit is the 95th percentile
  const std::string file = SuggestedToleranceFile(h, all);
  EXPECT_NE(file.find("\nElapsed_ms +30% level=case  # 1 pair, 95th percentile 30.0%"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("\n# Wall time  +0% level=case  # 2 pairs, 95th percentile 0.0% (no rule"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("\nTicks\\[1]  +0% level=case"), std::string::npos) << file;
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse(file, &error)) << error;
  EXPECT_TRUE(rules.Resolve(SpecOf(Level::kCase), {"F", "A", "d", "w"}, "Ticks[1]").named);
}

// A noisy tenth shows apart from the quiet rest: the pooled noise is the
// quiet rows', the 90th percentile the noisy ones'; a row of small integer
// figures gets a floor where rounding moves it more than the noise.
TEST(Calibrate, NoiseOfTheRowsApart) {
  History h;
  for (int n = 7; n >= 0; --n) {
    std::string text = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
    for (int r = 0; r < 40; ++r) {
      const double sigma = r % 10 == 0 ? 0.15 : 0.02;
      const double step = ((n * 7 + r * 3) % 5 - 2) / 2.0;  // -1 .. 1
      text += "Fw,TC" + std::to_string(r) + ",d,w," +
              std::to_string(std::lround(10000 * (1 + sigma * step))) + ",\n";
    }
    text += "Fw,Small,d,w," + std::to_string(3 + n % 2) + ",\n";
    h.AddOlderNight(testing::CaseTableRun("n" + std::to_string(n), text));
  }
  const auto calibration = Calibrate(h);  // outlives `j`, which points into it
  const MeasureJitter* j = Find(calibration, Level::kCase, "Elapsed_ms");
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->series, 41);
  EXPECT_LT(j->pooled, 0.05);
  EXPECT_GT(j->high, 0.08);
  EXPECT_GT(j->floor, 10);
  EXPECT_NE(SuggestedToleranceFile(h, Calibrate(h)).find("; rounding dominates under"),
            std::string::npos);
}

// Nights of one family of 60 rows: each row moves by a fixed pattern of
// steps of +/- its jitter, the quiet rows by 2%, a tenth of them (when
// noisy) by `noisy`.
History FamilyNights(double noisy) {
  History h;
  for (int n = 7; n >= 0; --n) {
    std::string text = "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
    for (int r = 0; r < 60; ++r) {
      const double sigma = r % 10 == 0 && noisy > 0 ? noisy : 0.02;
      const double step = ((n * 7 + r * 3) % 5 - 2) / 2.0;  // -1 .. 1
      text +=
          "Fw,TC" + std::to_string(r) + ",d,w," + PlainNumber(100000 * (1 + sigma * step)) + ",\n";
    }
    h.AddOlderNight(testing::CaseTableRun("n" + std::to_string(n), text));
  }
  return h;
}

// The limit comes from the pooled noise, which a noisy tenth hardly moves:
// the family with one gives nearly the quiet family's limit, while the 95th
// percentile of its changes follows the noisy rows.
TEST(Calibrate, NoisyTenthDoesNotInflateTheLimit) {
  const History quiet = FamilyNights(0);
  const auto quietAll = Calibrate(quiet);
  const MeasureJitter* q = Find(quietAll, Level::kCase, "Elapsed_ms");
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->series, 60);
  EXPECT_EQ(q->apart, 0);
  EXPECT_GT(q->limit, q->pooled);
  const struct { double noisy; } cases[] = {{0.10}, {0.20}, {0.40}};
  for (const auto& c : cases) {
    const History h = FamilyNights(c.noisy);
    const auto all = Calibrate(h);
    const MeasureJitter* j = Find(all, Level::kCase, "Elapsed_ms");
    ASSERT_NE(j, nullptr);
    EXPECT_GT(j->high, 2 * q->high) << c.noisy;  // the noisy tenth shows apart
    EXPECT_GT(j->p95, 2 * q->p95) << c.noisy;    // and inflates the percentile
    // It is pooled apart, and the rest's noise is the quiet family's.
    EXPECT_EQ(j->apart, 6) << c.noisy;
    EXPECT_GT(j->apartPooled, 3 * j->pooled) << c.noisy;
    EXPECT_NEAR(j->pooled, q->pooled, 0.05 * q->pooled) << c.noisy;
    EXPECT_LT(j->limit, 1.25 * q->limit) << c.noisy;
    EXPECT_LT(j->percent, j->p95 * 100) << c.noisy;
    // The file gates the family at the model's limit.
    ToleranceRules rules;
    std::string error;
    ASSERT_TRUE(rules.Parse(SuggestedToleranceFile(h, all), &error)) << error;
    const Settings s = rules.Resolve(SpecOf(Level::kCase), {"Fw", "TC1", "d", "w"}, "Elapsed_ms");
    EXPECT_DOUBLE_EQ(s.tolerance, j->percent / 100.0) << c.noisy;
  }
}

// The model's limit against its formula's parts: more figures in the night
// or a stricter level ask for a larger move; no noise, no limit.
TEST(Calibrate, ModelLimitFollowsTheBar) {
  MeasureJitter j{Level::kCase, "Elapsed_ms"};
  j.pooled = 0.02;
  j.nights = 10;
  const double few = ModelLimit(&j, 10, 0.01);
  const double zFew = j.z;
  const double many = ModelLimit(&j, 10000, 0.01);
  EXPECT_GT(j.z, zFew);
  EXPECT_GT(many, few);
  EXPECT_GT(ModelLimit(&j, 10, 0.001), few);
  EXPECT_NEAR(ModelLimit(&j, 1, 0.5), 0, 1e-9);  // the bar at p = 0.5 is t = 0
  j.pooled = 0;
  EXPECT_EQ(ModelLimit(&j, 100, 0.01), 0);
}

}  // namespace
}  // namespace verdict
