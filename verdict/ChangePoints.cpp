#include "ChangePoints.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>

namespace verdict {

namespace {

double Relative(double before, double after) {
  if (before == after) return 0;
  if (before == 0)
    return after > 0 ? std::numeric_limits<double>::infinity()
                     : -std::numeric_limits<double>::infinity();
  return (after - before) / std::fabs(before);
}

// Whether a move from `before` to `after` is as large as the limits ask.
bool LargeEnough(double before, double after, const SeriesLimits& limits) {
  if (std::max(std::fabs(before), std::fabs(after)) <= limits.floor && limits.floor > 0)
    return false;
  return std::fabs(Relative(before, after)) >= limits.minRelative && before != after;
}

}  // namespace

const char* ChangeKindName(ChangeKind kind) {
  return kind == ChangeKind::kChange ? "change" : "outlier";
}

double StudentTwoSidedP(double t, int df) {
  if (std::isnan(t) || df < 1) return 1;
  if (std::isinf(t)) return 0;
  const boost::math::students_t dist(df);
  return 2 * boost::math::cdf(boost::math::complement(dist, std::fabs(t)));
}

ChangePointDetector::ChangePointDetector(const ChangePointSettings& settings)
    : settings_(settings) {
  settings_.minSegment = std::max(2, settings_.minSegment);
}

// The |t| a split of `candidates` possible places must pass: each place is
// tested at p / candidates (Bonferroni), since the best of them is tested.
double ChangePointDetector::Critical(int df, int candidates) {
  const size_t at =
      static_cast<size_t>(df) * kMaxCandidates + std::min(candidates, kMaxCandidates - 1);
  if (at >= critical_.size()) critical_.resize(at + 1, 0);
  double& c = critical_[at];
  if (c == 0) {
    const boost::math::students_t dist(df);
    c = boost::math::quantile(boost::math::complement(dist, settings_.p / 2 / candidates));
  }
  return c;
}

void ChangePointDetector::Prepare(std::span<const double> values) {
  const size_t n = values.size();
  bool positive = true;
  for (double v : values) positive = positive && v > 0;
  positive_ = positive;
  x_.resize(n);
  for (size_t i = 0; i < n; ++i) x_[i] = positive ? std::log(values[i]) : values[i];
  // Centred on the first figure: a constant series becomes exact zeros.
  const double origin = n > 0 ? x_[0] : 0;
  for (double& v : x_) v -= origin;
  odd_.assign(n, 0);
}

double ChangePointDetector::SegmentMedian(std::span<const double> values, int begin, int end) {
  scratch_.clear();
  for (int i = begin; i < end; ++i)
    if (!odd_[i]) scratch_.push_back(values[i]);
  if (scratch_.empty()) return 0;
  const size_t mid = scratch_.size() / 2;
  std::nth_element(scratch_.begin(), scratch_.begin() + mid, scratch_.end());
  double m = scratch_[mid];
  if (scratch_.size() % 2 == 0)
    m = (m + *std::max_element(scratch_.begin(), scratch_.begin() + mid)) / 2;
  return m;
}

// An outlier is a figure beyond every figure of the minimum segment's
// length on each side of it, both sides agreeing with each other more than
// with it, and more than outlierSigmas noise sigmas from them. The noise is
// estimated from the differences of consecutive figures,
// sigma = 1.4826 x median |x[i+1] - x[i]| / sqrt(2), which a step or a few
// odd nights hardly move, and at least half the smallest move between two
// nights (the figures' rounding) when a quarter of the nights moved. A
// series that never moved has no noise: any odd night is an outlier.
void ChangePointDetector::FindOutliers(std::span<const double> values, const SeriesLimits& limits,
                                       std::vector<SeriesChange>* out) {
  const int n = static_cast<int>(x_.size());
  if (n < 3) return;
  scratch_.clear();
  double resolution = std::numeric_limits<double>::infinity();
  int moves = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double d = std::fabs(x_[i + 1] - x_[i]);
    scratch_.push_back(d);
    if (d > 0) resolution = std::min(resolution, d);
    moves += d > 0;
  }
  if (4 * moves < n) resolution = 0;  // a figure that hardly ever moves: no rounding to allow for
  const size_t mid = scratch_.size() / 2;
  std::nth_element(scratch_.begin(), scratch_.begin() + mid, scratch_.end());
  // Figures rounded to whole units jitter by at least half their smallest step.
  const double sigma = std::max(1.4826 * scratch_[mid] / std::sqrt(2.0),
                                std::isfinite(resolution) ? resolution / 2 : 0.0);
  const int w = settings_.minSegment;
  auto sideMedian = [&](int begin, int end, double* lo, double* hi) {
    scratch_.assign(x_.begin() + begin, x_.begin() + end);
    *lo = *std::min_element(scratch_.begin(), scratch_.end());
    *hi = *std::max_element(scratch_.begin(), scratch_.end());
    const size_t m = scratch_.size() / 2;
    std::nth_element(scratch_.begin(), scratch_.begin() + m, scratch_.end());
    double med = scratch_[m];
    if (scratch_.size() % 2 == 0)
      med = (med + *std::max_element(scratch_.begin(), scratch_.begin() + m)) / 2;
    return med;
  };
  const double least = settings_.outlierSigmas * sigma;
  for (int i = 1; i + 1 < n; ++i) {
    // Cheap first: beyond both next figures, on the same side, by the least gap.
    const double dl = x_[i] - x_[i - 1], dr = x_[i] - x_[i + 1];
    if (!((dl > least && dr > least) || (dl < -least && dr < -least))) continue;
    double lLo, lHi, rLo, rHi;
    const double left = sideMedian(std::max(0, i - w), i, &lLo, &lHi);
    const double right = sideMedian(i + 1, std::min(n, i + 1 + w), &rLo, &rHi);
    const double v = x_[i];
    const bool up = v > std::max(lHi, rHi), down = v < std::min(lLo, rLo);
    if (!up && !down) continue;
    const double gap = std::min(std::fabs(v - left), std::fabs(v - right));
    if (gap <= settings_.outlierSigmas * sigma || std::fabs(left - right) >= gap / 2) continue;
    const double neighbours = (values[i - 1] + values[i + 1]) / 2;  // in the figures' scale
    if (!LargeEnough(neighbours, values[i], limits)) continue;
    odd_[i] = 1;
    SeriesChange c;
    c.kind = ChangeKind::kOutlier;
    c.index = i;
    c.before = neighbours;
    c.after = values[i];
    c.change = Relative(neighbours, values[i]);
    c.p = sigma > 0 ? std::erfc(gap / sigma / std::sqrt(2.0)) : 0;
    out->push_back(c);
  }
  // Levelled to their neighbours, outliers no longer pull a split.
  for (int i = 1; i + 1 < n; ++i)
    if (odd_[i]) x_[i] = (x_[i - 1] + x_[i + 1]) / 2;
}

// within_[a][b] = sum over a <= i < j < b of |x_i - x_j|, for every pair of
// bounds in O(n^2): adding figure b - 1 to [a, b - 1) adds its distances to
// the figures a .. b - 2.
void ChangePointDetector::BuildSums() {
  const int n = static_cast<int>(x_.size());
  const size_t stride = static_cast<size_t>(n) + 1;
  within_.assign(stride * stride, 0.0);
  prefix_.assign(stride, 0.0);
  prefix2_.assign(stride, 0.0);
  for (int i = 0; i < n; ++i) {
    prefix_[i + 1] = prefix_[i] + x_[i];
    prefix2_[i + 1] = prefix2_[i] + x_[i] * x_[i];
  }
  for (int b = 2; b <= n; ++b) {
    const double last = x_[b - 1];
    double column = 0;
    for (int a = b - 2; a >= 0; --a) {
      column += std::fabs(x_[a] - last);
      within_[a * stride + b] = within_[a * stride + b - 1] + column;
    }
  }
}

// E-divisive's statistic of a split of [begin, end) at `at`, with the
// segments X = [begin, at) of p figures and Y = [at, end) of q:
//   E = 2/(pq) sum|x - y| - 2/(p(p-1)) sum_{i<j}|x_i - x_j| - 2/(q(q-1)) sum_{i<j}|y_i - y_j|
//   q-hat = pq / (p + q) x E.
// The split with the largest q-hat, leaving minSegment figures on each side.
int ChangePointDetector::BestSplit(int begin, int end) const {
  const size_t stride = x_.size() + 1;
  const int m = settings_.minSegment;
  const double all = within_[begin * stride + end];
  int best = -1;
  double bestQ = -std::numeric_limits<double>::infinity();
  for (int at = begin + m; at <= end - m; ++at) {
    const double p = at - begin, q = end - at;
    const double wx = within_[begin * stride + at], wy = within_[at * stride + end];
    const double cross = all - wx - wy;
    const double e = 2 * cross / (p * q) - 2 * wx / (p * (p - 1)) - 2 * wy / (q * (q - 1));
    const double qhat = p * q / (p + q) * e;
    if (qhat > bestQ) {
      bestQ = qhat;
      best = at;
    }
  }
  return best;
}

// Student's t-test with pooled variance between [begin, at) and [at, end).
ChangePointDetector::Split ChangePointDetector::TTest(int begin, int at, int end) const {
  const double p = at - begin, q = end - at;
  const double s1 = prefix_[at] - prefix_[begin], s2 = prefix_[end] - prefix_[at];
  const double m1 = s1 / p, m2 = s2 / q;
  const double ss1 = std::max(0.0, prefix2_[at] - prefix2_[begin] - s1 * m1);
  const double ss2 = std::max(0.0, prefix2_[end] - prefix2_[at] - s2 * m2);
  Split s;
  s.df = static_cast<int>(p + q) - 2;
  const double pooled = (ss1 + ss2) / s.df;
  const double diff = m2 - m1;
  const double scale = 1e-12 * (1 + std::fabs(m1) + std::fabs(m2));
  s.diff = diff;
  s.se = pooled > scale * scale ? std::sqrt(pooled * (1 / p + 1 / q)) : 0;
  if (std::fabs(diff) <= scale)
    s.t = 0;
  else if (s.se == 0)
    s.t = diff > 0 ? std::numeric_limits<double>::infinity()
                   : -std::numeric_limits<double>::infinity();
  else
    s.t = diff / s.se;
  return s;
}

bool ChangePointDetector::Holds(std::span<const double> values, const SeriesLimits& limits,
                                int begin, int at, int end, SeriesChange* change) {
  const Split s = TTest(begin, at, end);
  const int candidates = end - begin - 2 * settings_.minSegment + 1;
  if (!(std::fabs(s.t) > Critical(s.df, candidates))) return false;
  // A level that moved within a minimum segment of the bounds has not held
  // there: the split is pushed to the bound by the minimum, its figure next
  // to the split lying on the other side.
  const int m = settings_.minSegment;
  const double m1 = (prefix_[at] - prefix_[begin]) / (at - begin);
  const double m2 = m1 + s.diff;
  auto nearer = [](double v, double a, double b) { return std::fabs(v - a) < std::fabs(v - b); };
  if (end - at - 1 < m && nearer(x_[at], m1, m2)) return false;
  if (at - 1 - begin < m && nearer(x_[at - 1], m2, m1)) return false;
  const double before = SegmentMedian(values, begin, at);
  const double after = SegmentMedian(values, at, end);
  if (!LargeEnough(before, after, {0, limits.floor})) return false;
  // The minimum size: the segments' means must not be significantly closer
  // than the limit (their difference plus two standard errors reaches it),
  // so that a change of the limit's size is kept whichever way the noise
  // draws its estimate.
  const double diff = std::fabs(s.diff), slack = 2 * s.se;
  const double limit =
      positive_ ? std::log1p(limits.minRelative) : limits.minRelative * std::fabs(before);
  if (diff + slack < limit) return false;
  change->kind = ChangeKind::kChange;
  change->index = at;
  change->before = before;
  change->after = after;
  change->change = Relative(before, after);
  change->p = std::min(1.0, StudentTwoSidedP(s.t, s.df) * candidates);
  return true;
}

void ChangePointDetector::Detect(std::span<const double> values, const SeriesLimits& limits,
                                 std::vector<SeriesChange>* out) {
  const size_t first = out->size();
  Prepare(values);
  FindOutliers(values, limits, out);
  const int n = static_cast<int>(values.size());
  const int m = settings_.minSegment;
  cuts_.clear();
  if (n < 2 * m) return;
  BuildSums();

  // Divisive: split the segment whose best split is the most significant,
  // until no segment has a significant split of the size asked for.
  SeriesChange found;
  for (;;) {
    int bestAt = -1;
    double bestP = 2;
    int begin = 0;
    for (size_t k = 0; k <= cuts_.size(); ++k) {
      const int end = k < cuts_.size() ? cuts_[k] : n;
      if (end - begin >= 2 * m) {
        const int at = BestSplit(begin, end);
        if (at < 0) {
        } else if (Holds(values, limits, begin, at, end, &found)) {
          if (found.p < bestP) {
            bestP = found.p;
            bestAt = at;
          }
        } else {
          // A move and its undoing a few nights later hide each other over
          // the whole segment: the best split of either side, within it.
          for (const auto& [b, e] : {std::pair{begin, at}, std::pair{at, end}}) {
            if (e - b < 2 * m) continue;
            const int inner = BestSplit(b, e);
            if (inner >= 0 && Holds(values, limits, b, inner, e, &found) && found.p < bestP) {
              bestP = found.p;
              bestAt = inner;
            }
          }
        }
      }
      begin = end;
    }
    if (bestAt < 0) break;
    cuts_.insert(std::upper_bound(cuts_.begin(), cuts_.end(), bestAt), bestAt);
  }

  // Each change point tested again between its neighbours: the weakest that
  // no longer holds goes, until all hold.
  for (bool removed = true; removed && !cuts_.empty();) {
    removed = false;
    int weakest = -1;
    double weakestT = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < cuts_.size(); ++k) {
      const int begin = k > 0 ? cuts_[k - 1] : 0;
      const int end = k + 1 < cuts_.size() ? cuts_[k + 1] : n;
      if (Holds(values, limits, begin, cuts_[k], end, &found)) continue;
      const double t = std::fabs(TTest(begin, cuts_[k], end).t);
      if (t < weakestT) {
        weakestT = t;
        weakest = static_cast<int>(k);
      }
    }
    if (weakest >= 0) {
      cuts_.erase(cuts_.begin() + weakest);
      removed = true;
    }
  }
  for (size_t k = 0; k < cuts_.size(); ++k) {
    const int begin = k > 0 ? cuts_[k - 1] : 0;
    const int end = k + 1 < cuts_.size() ? cuts_[k + 1] : n;
    if (Holds(values, limits, begin, cuts_[k], end, &found)) out->push_back(found);
  }
  std::stable_sort(out->begin() + static_cast<std::ptrdiff_t>(first), out->end(),
                   [](const SeriesChange& a, const SeriesChange& b) { return a.index < b.index; });
}

}  // namespace verdict
