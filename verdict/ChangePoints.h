// Change points of one series of nightly figures: the nights after which
// the series moved to a new level and held there, and the single nights
// that the next nights undo (outliers).
//
// The method is E-divisive with means (Matteson and James, "A Nonparametric
// Approach for Multiple Change Point Analysis of Multivariate Data", JASA
// 2014) with the permutation test replaced by Student's t-test between the
// two segments a split makes, as in Fleming et al., "Hunter: Using Change
// Point Detection to Hunt for Performance Regressions", ICPE 2023. It is
// deterministic: the same series gives the same change points on every run.
//
// Positive series are judged on the log scale, so that a relative move of
// a large figure weighs as much as that of a small one. Before segmenting,
// outliers are found and set to their neighbours' level, so that one odd
// night never becomes a change point.
#pragma once

#include <span>
#include <vector>

namespace verdict {

struct ChangePointSettings {
  int minSegment = 3;        // the fewest nights on either side of a change (2 or more)
  double p = 0.0001;         // a change is kept when its corrected t-test gives p below this
  double outlierSigmas = 8;  // an outlier lies this many noise sigmas from its neighbours
};

// What one series must move by to count: the rule's limit and floor.
// A change must not be significantly smaller than minRelative: its
// segments' difference of means, plus two standard errors, reaches it; an
// outlier must differ from its neighbours by minRelative. One of the two
// levels must lie above the floor.
struct SeriesLimits {
  double minRelative = 0;
  double floor = 0;
};

enum class ChangeKind { kChange, kOutlier };
const char* ChangeKindName(ChangeKind kind);  // "change", "outlier"

struct SeriesChange {
  ChangeKind kind = ChangeKind::kChange;
  int index = 0;  // the first figure of the new level, or the odd figure
  // Medians of the segment before and of the one after (a change), or of
  // the neighbours and the odd figure itself (an outlier).
  double before = 0;
  double after = 0;
  double change = 0;  // (after - before) / |before|; +/-infinity when before is 0
  double p = 1;       // of the t-test, times the places the split could have taken (a change),
                      // or of the outlier's z-score
};

// Finds the change points and outliers of series; reusable, so that many
// series are judged without allocating for each. Not thread-safe: one per
// thread.
class ChangePointDetector {
 public:
  explicit ChangePointDetector(const ChangePointSettings& settings);

  // Appends to `out` the outliers and change points of `values` (oldest
  // first), in the order of their index. Series shorter than twice the
  // minimum segment have no change points; they may have outliers.
  void Detect(std::span<const double> values, const SeriesLimits& limits,
              std::vector<SeriesChange>* out);

  const ChangePointSettings& settings() const { return settings_; }

 private:
  struct Split {
    double t = 0;
    int df = 0;
    double diff = 0;  // of the means, as judged (log scale for a positive series)
    double se = 0;    // its standard error
  };
  void Prepare(std::span<const double> values);
  void FindOutliers(std::span<const double> values, const SeriesLimits& limits,
                    std::vector<SeriesChange>* out);
  void BuildSums();
  int BestSplit(int begin, int end) const;  // in [begin, end), by E-divisive's q-hat
  Split TTest(int begin, int at, int end) const;
  static constexpr int kMaxCandidates = 64;
  double Critical(int df, int candidates);
  // The median of the raw figures in [begin, end), outliers left out.
  double SegmentMedian(std::span<const double> values, int begin, int end);
  // A split that is significant and large enough, with its medians.
  bool Holds(std::span<const double> values, const SeriesLimits& limits, int begin, int at, int end,
             SeriesChange* change);

  ChangePointSettings settings_;
  bool positive_ = false;        // judged on the log scale
  std::vector<double> x_;        // the figures as judged: log scale, outliers levelled
  std::vector<double> prefix_;   // prefix_[i]: sum of x_[0, i)
  std::vector<double> prefix2_;  // of squares
  std::vector<double> within_;   // within_[a * (n + 1) + b]: sum of |x_i - x_j|, a <= i < j < b
  std::vector<double> scratch_;
  std::vector<char> odd_;         // the outliers
  std::vector<int> cuts_;         // change points found, sorted
  std::vector<double> critical_;  // |t| by degrees of freedom and candidates (0: not yet computed)
};

// The two-sided p-value of Student's t with `df` degrees of freedom.
double StudentTwoSidedP(double t, int df);

}  // namespace verdict
