#include "ChangePoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace verdict {
namespace {

// A fixed jitter of about +/-2% (no random numbers: the same on every
// platform), a level of `base` and `factor` from index `at` on.
std::vector<double> Series(int n, double base, int at = -1, double factor = 1) {
  static const double kJitter[] = {0.00,  0.012, -0.018, 0.006, -0.004, 0.02,  -0.011,
                                   0.015, -0.02, 0.003,  0.009, -0.007, -0.015};
  std::vector<double> v;
  for (int i = 0; i < n; ++i)
    v.push_back(base * (1 + kJitter[(i * 5) % 13]) * (at >= 0 && i >= at ? factor : 1));
  return v;
}

std::vector<SeriesChange> Detect(const std::vector<double>& v, SeriesLimits limits = {},
                                 ChangePointSettings settings = {}) {
  ChangePointDetector d(settings);
  std::vector<SeriesChange> out;
  d.Detect(v, limits, &out);
  return out;
}

std::string Describe(const std::vector<SeriesChange>& found) {
  std::string s;
  for (const SeriesChange& c : found)
    s += std::string(ChangeKindName(c.kind)) + "@" + std::to_string(c.index) + " ";
  return s.empty() ? "none" : s;
}

TEST(ChangePoints, StepsFoundAtTheirNight) {
  const struct {
    const char* what;
    std::vector<double> values;
    SeriesLimits limits;
    std::string expected;
  } cases[] = {
      {"jitter alone", Series(30, 100), {}, "none"},
      {"10% step at 20", Series(30, 100, 20, 1.10), {0.05, 0}, "change@20 "},
      {"20% drop at 12", Series(30, 5000, 12, 0.80), {0.05, 0}, "change@12 "},
      {"30% step at 10", Series(30, 100, 10, 1.3), {}, "change@10 "},
      {"step in the first minimum segment: too early", Series(30, 100, 2, 1.5), {}, "none"},
      {"step at the minimum segment from the end", Series(30, 100, 27, 1.5), {}, "change@27 "},
      {"step two nights from the end: not yet held", Series(30, 100, 28, 1.5), {}, "none"},
      {"step smaller than the limit", Series(30, 100, 15, 1.10), {0.30, 0}, "none"},
      {"step under the floor", Series(30, 100, 15, 1.10), {0, 500}, "none"},
      {"too short for a change", Series(5, 100, 3, 2), {}, "none"},
      {"count that never moved, then did", {0, 0, 0, 0, 0, 0, 2, 2, 2, 2}, {}, "change@6 "},
      {"negative figures, raw scale",
       {-5, -5.1, -4.9, -5, -5, -9, -9.1, -8.9, -9},
       {},
       "change@5 "},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(Detect(c.values, c.limits)), c.expected) << c.what;

  std::vector<double> two = Series(30, 100, 10, 1.3);
  for (int i = 20; i < 30; ++i) two[i] *= 0.7;
  EXPECT_EQ(Describe(Detect(two)), "change@10 change@20 ");
}

TEST(ChangePoints, SegmentMediansSizeAndSignificance) {
  const std::vector<SeriesChange> found = Detect(Series(30, 200, 20, 1.10));
  ASSERT_EQ(found.size(), 1u);
  const SeriesChange& c = found[0];
  EXPECT_NEAR(c.before, 200, 200 * 0.02);
  EXPECT_NEAR(c.after, 220, 220 * 0.02);
  EXPECT_NEAR(c.change, 0.10, 0.02);
  EXPECT_GT(c.p, 0);
  EXPECT_LT(c.p, 0.001);
  // A count from 0: no percentage, an infinite change.
  const std::vector<SeriesChange> fromZero = Detect({0, 0, 0, 0, 3, 3, 3, 3});
  ASSERT_EQ(fromZero.size(), 1u);
  EXPECT_TRUE(std::isinf(fromZero[0].change));
  EXPECT_EQ(fromZero[0].p, 0);
}

TEST(ChangePoints, SpikesAreOutliersNotChanges) {
  std::vector<double> spike = Series(30, 100);
  spike[14] *= 1.5;
  EXPECT_EQ(Describe(Detect(spike)), "outlier@14 ");
  // A spike next to a step: the step stays one change, the spike an outlier.
  std::vector<double> both = Series(30, 100, 20, 1.2);
  both[8] *= 0.5;
  EXPECT_EQ(Describe(Detect(both)), "outlier@8 change@20 ");
  // Two odd nights in a row are neither (a segment shorter than the minimum).
  std::vector<double> pair = Series(30, 100);
  pair[14] *= 1.5;
  pair[15] *= 1.5;
  EXPECT_EQ(Describe(Detect(pair)), "none");
  // The newest night cannot be told from the start of a change.
  std::vector<double> last = Series(30, 100);
  last[29] *= 2;
  EXPECT_EQ(Describe(Detect(last)), "none");
  // A spike smaller than the limit is not reported.
  EXPECT_EQ(Describe(Detect(spike, {0.8, 0})), "none");
  // Rounding: one unit on a figure of 14 is its resolution, not a spike.
  std::vector<double> rounded = {14, 14, 15, 14, 14, 13, 14, 16, 14, 14, 15, 14};
  EXPECT_EQ(Describe(Detect(rounded)), "none");
  // A count that never moves but on one night: an outlier.
  EXPECT_EQ(Describe(Detect({0, 0, 0, 0, 0, 5, 0, 0, 0, 0})), "outlier@5 ");
}

TEST(ChangePoints, MinimumSegmentAndSignificanceLevel) {
  const std::vector<double> v = Series(12, 100, 9, 1.5);
  EXPECT_EQ(Describe(Detect(v)), "change@9 ");
  EXPECT_EQ(Describe(Detect(v, {}, {4, 0.001, 8})), "none");
  const std::vector<double> small = Series(30, 100, 15, 1.03);
  EXPECT_EQ(Describe(Detect(small, {}, {3, 1e-12, 8})), "none");
  const std::vector<SeriesChange> found = Detect(small, {}, {3, 0.01, 8});
  ASSERT_EQ(found.size(), 1u) << Describe(found);
  EXPECT_NEAR(found[0].index, 15, 1);
}

TEST(ChangePoints, StudentTwoSidedP) {
  EXPECT_NEAR(StudentTwoSidedP(2.228, 10), 0.05, 1e-3);
  EXPECT_NEAR(StudentTwoSidedP(-2.228, 10), 0.05, 1e-3);
  EXPECT_DOUBLE_EQ(StudentTwoSidedP(0, 5), 1);
  EXPECT_EQ(StudentTwoSidedP(INFINITY, 5), 0);
}

}  // namespace
}  // namespace verdict
