// The noise band of a measure learnt from earlier nights: the nights'
// median, minimum, maximum and median absolute deviation (MAD), and whether a
// new figure lies within median +/- k x 1.4826 x MAD or within the nights'
// own range.
#pragma once

#include <vector>

namespace verdict {

// The fewest nights a band is drawn from; with fewer, a change is judged by
// its rule's limit alone.
constexpr int kMinBandNights = 3;
// The default k of the band.
constexpr double kDefaultNoiseK = 3.0;
// Scales a MAD to a standard deviation for normally distributed figures.
constexpr double kMadToSigma = 1.4826;

// The figures of one row and measure over the nights that have it.
struct SeriesStats {
  int nights = 0;  // nights with a figure
  double median = 0;
  double mad = 0;  // median of |figure - median|
  double min = 0;
  double max = 0;
};

// The median of an even count is the mean of the two middle figures.
// `values` is reordered; an empty series gives nights == 0.
SeriesStats Summarize(std::vector<double>* values);

struct NoiseBand {
  double low = 0;  // median -/+ k x 1.4826 x MAD
  double high = 0;
  double min = 0;  // the nights' range
  double max = 0;
  // Inside the band or inside the range, edges included.
  bool Contains(double value) const {
    return (value >= low && value <= high) || (value >= min && value <= max);
  }
};

// The band of `stats` with width factor `k` (0 or more).
NoiseBand BandOf(const SeriesStats& stats, double k);

}  // namespace verdict
