/*
 * Checks the series statistics against worked figures, then the band drawn from them at its edges
 * and just outside.
 */
#include "Band.h"

#include <gtest/gtest.h>

namespace verdict {
namespace {

TEST(Band, SummarizeSeries) {
  const struct {
    const char* what;
    std::vector<double> values;
    double median, mad, min, max;
  } cases[] = {
      {"one night", {7}, 7, 0, 7, 7},
      {"odd count, unsorted", {140, 80, 100, 125, 95}, 100, 20, 80, 140},
      {"even count: mean of the middle two", {10, 40, 20, 30}, 25, 10, 10, 40},
      {"flat", {5, 5, 5}, 5, 0, 5, 5},
      {"one outlier moves neither median nor MAD", {100, 101, 99, 300, 100}, 100, 1, 99, 300},
      {"negative figures", {-10, -30, -20}, -20, 10, -30, -10},
  };
  for (const auto& c : cases) {
    // Summarize overwrites its input with deviations, so it gets a copy and the table row stays
    // intact.
    std::vector<double> v = c.values;
    const SeriesStats s = Summarize(&v);
    EXPECT_EQ(s.nights, static_cast<int>(c.values.size())) << c.what;
    EXPECT_DOUBLE_EQ(s.median, c.median) << c.what;
    EXPECT_DOUBLE_EQ(s.mad, c.mad) << c.what;
    EXPECT_EQ(s.min, c.min) << c.what;
    EXPECT_EQ(s.max, c.max) << c.what;
  }
  std::vector<double> none;
  EXPECT_EQ(Summarize(&none).nights, 0);
}

TEST(Band, InsideTheBandOrTheRange) {
  // The median is 100 and the deviations 0, 1, 1, 200, 0 have median 1, so the band is 100 +/-
  // 4.4478 while the range runs from 99 to 300. Of the figures below, 95.6 passes through the band
  // alone, and 250 and 300 through the range alone.
  std::vector<double> v = {100, 101, 99, 300, 100};
  const NoiseBand b = BandOf(Summarize(&v), 3);
  EXPECT_DOUBLE_EQ(b.low, 100 - 3 * 1.4826);
  EXPECT_DOUBLE_EQ(b.high, 100 + 3 * 1.4826);
  EXPECT_TRUE(b.Contains(104.4));
  EXPECT_TRUE(b.Contains(95.6));
  EXPECT_TRUE(b.Contains(300));   // the range's edge
  EXPECT_TRUE(b.Contains(250));   // a figure the nights have reached
  EXPECT_FALSE(b.Contains(95));   // under both
  EXPECT_FALSE(b.Contains(301));  // over both
  // The vector is refilled first because the earlier call left deviations in it.
  const NoiseBand narrow = BandOf(Summarize(&(v = {100, 140, 80, 125, 95})), 0);
  EXPECT_EQ(narrow.low, 100);  // k = 0: the range alone
  EXPECT_TRUE(narrow.Contains(140));
  EXPECT_FALSE(narrow.Contains(141));
}

}  // namespace
}  // namespace verdict
