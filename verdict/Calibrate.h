// Calibration from nights of one build: how far each measure moves from one
// night to the next, and the tolerance rules that follow from it.
#pragma once

#include <string>
#include <vector>

#include "History.h"
#include "Level.h"
#include "Verdict.h"

namespace verdict {

// One measure of one level over consecutive nights.
struct MeasureJitter {
  Level level;
  std::string measure;
  int pairs = 0;   // rows with a figure in two consecutive nights, the earlier one not 0
  double p95 = 0;  // 95th percentile of |later - earlier| / |earlier| over the pairs
  // The limit that the noise model would use (see ModelLimit), rounded up
  // to a whole percent; the 95th percentile where the model has no series.
  double limit = 0;
  int percent = 0;
  double z = 0;  // the t-score that a move must reach to be called significant
  // The noise model's view (see Noise.h), over the rows with three or more
  // positive figures: each row's spread on the log scale, their pooled spread
  // and how they differ, so that a noisy tenth shows apart from the rest.
  int series = 0;
  double pooled = 0;   // pooled standard deviation (relative) of the usual rows
  double priorDf = 0;  // the degrees of freedom of that pooled noise (the prior's d0)
  // The rows whose noise the usual rows' does not explain (hypervariable:
  // a noisy tenth of test cases), pooled apart.
  int apart = 0;
  double apartPooled = 0;
  double low = 0;  // 10th and 90th percentiles of the rows' own
  double high = 0;
  // Integer figures under this rounding moves by more than the pooled noise:
  // a floor for them (0: none of the rows is that small).
  double floor = 0;
  int nights = 0;  // figures of a typical series (the median over the rows)
};

// Every measure of every level, in level and measure order, with each limit
// from the model at the false-alarm level `q` (the verdict's default).
std::vector<MeasureJitter> Calibrate(const History& nights, double q = kDefaultFalseAlarms);

// The smallest relative move that the model calls significant for a typical
// series of the family: its spread the pooled one `j.pooled`, taken as known,
// its centre the median of `j.nights` figures, judged among `figures` figures
// of a night under Holm's procedure at `q` (its first bar, q / figures, with
// `figures` the weight of the night's family: each figure 1, each group's
// test the figures it pools):
//   z = the normal upper q / figures quantile,
//   limit = exp(z s0 sqrt(1 + c_n)) - 1.
// The normal rather than Student's t: a few noisy rows shrink the prior's
// degrees of freedom, which would widen every quiet row's limit with them.
// Sets `j->z` and returns the limit; 0 when the pooled spread is 0.
double ModelLimit(MeasureJitter* j, int figures, double q);

// The 95th percentile by nearest rank: the smallest figure that at least 95%
// of `values` do not exceed. `values` is reordered; 0 when it is empty.
double Percentile95(std::vector<double>* values);

// A tolerance file with one rule per level and measure ("Elapsed_ms +16%
// level=case"), each with a comment giving its pairs. Rules that would gate
// what the default leaves alone (shares and ratios, dashboard figures), and
// measures without pairs or that no rule can name, are written as comments.
std::string SuggestedToleranceFile(const History& nights, const std::vector<MeasureJitter>& jitter);

}  // namespace verdict
