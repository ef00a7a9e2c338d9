/*
 * Reduces a series of figures to order statistics and then to band edges, using the caller's
 * vector as scratch space.
 */
#include "Band.h"

#include <algorithm>
#include <cmath>

namespace verdict {

namespace {

// Median of a non-empty range, reordered in place.
double MedianOf(std::vector<double>::iterator first, std::vector<double>::iterator last) {
  const auto n = last - first;
  const auto mid = first + n / 2;
  std::nth_element(first, mid, last);
  if (n % 2) return *mid;
  // The lower middle is the largest figure before `mid`.
  const double lower = *std::max_element(first, mid);
  // Adding half the gap keeps the sum of two huge figures of one sign from overflowing; 20 and 30
  // give 20 + 10 / 2 = 25.
  return lower + (*mid - lower) / 2;
}

}  // namespace

SeriesStats Summarize(std::vector<double>* values) {
  SeriesStats s;
  if (values->empty()) return s;
  s.nights = static_cast<int>(values->size());
  const auto [lo, hi] = std::minmax_element(values->begin(), values->end());
  s.min = *lo;
  s.max = *hi;
  s.median = MedianOf(values->begin(), values->end());
  // From here the vector holds deviations instead of figures, so the minimum, maximum and median
  // have to be taken before this loop.
  for (double& v : *values) v = std::fabs(v - s.median);
  s.mad = MedianOf(values->begin(), values->end());
  return s;
}

NoiseBand BandOf(const SeriesStats& stats, double k) {
  const double half = k * kMadToSigma * stats.mad;
  return {stats.median - half, stats.median + half, stats.min, stats.max};
}

}  // namespace verdict
