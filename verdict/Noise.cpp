#include "Noise.h"

#include <algorithm>
#include <array>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

namespace verdict {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The biweight midvariance's constants for n = 5..64 standard normal
// figures, by simulation of 10^6 samples each (bench/mad_constants.cpp):
// k = 1 / E[B], e = E[log(k B)], v = Var[log(k B)], c = Var[median]. The
// bias e agrees with that of a chi-square estimate of the df that v gives,
// so the prior is fitted with the chi-square moments.
struct BiweightConstants {
  double k, e, v, c;
};
constexpr int kFirstBiweightN = 5;
constexpr BiweightConstants kBiweight[] = {
    {1.2370, -0.5010, 1.7514, 0.2861},  // n = 5
    {1.1929, -0.3132, 0.8847, 0.2146},  // n = 6
    {1.1322, -0.2696, 0.7585, 0.2105},  // n = 7
    {1.1222, -0.2020, 0.5082, 0.1682},  // n = 8
    {1.0849, -0.1783, 0.4422, 0.1660},  // n = 9
    {1.0829, -0.1470, 0.3441, 0.1381},  // n = 10
    {1.0596, -0.1323, 0.3055, 0.1375},  // n = 11
    {1.0622, -0.1145, 0.2569, 0.1174},  // n = 12
    {1.0442, -0.1050, 0.2331, 0.1168},  // n = 13
    {1.0470, -0.0939, 0.2048, 0.1021},  // n = 14
    {1.0344, -0.0873, 0.1892, 0.1015},  // n = 15
    {1.0369, -0.0797, 0.1709, 0.0903},  // n = 16
    {1.0267, -0.0745, 0.1591, 0.0900},  // n = 17
    {1.0285, -0.0693, 0.1470, 0.0810},  // n = 18
    {1.0213, -0.0653, 0.1379, 0.0808},  // n = 19
    {1.0223, -0.0612, 0.1286, 0.0734},  // n = 20
    {1.0169, -0.0581, 0.1218, 0.0733},  // n = 21
    {1.0183, -0.0550, 0.1150, 0.0671},  // n = 22
    {1.0128, -0.0524, 0.1093, 0.0672},  // n = 23
    {1.0145, -0.0498, 0.1034, 0.0618},  // n = 24
    {1.0106, -0.0477, 0.0991, 0.0619},  // n = 25
    {1.0115, -0.0456, 0.0945, 0.0574},  // n = 26
    {1.0083, -0.0438, 0.0905, 0.0573},  // n = 27
    {1.0093, -0.0420, 0.0867, 0.0533},  // n = 28
    {1.0061, -0.0405, 0.0835, 0.0534},  // n = 29
    {1.0071, -0.0389, 0.0801, 0.0498},  // n = 30
    {1.0046, -0.0377, 0.0775, 0.0501},  // n = 31
    {1.0052, -0.0362, 0.0744, 0.0471},  // n = 32
    {1.0030, -0.0350, 0.0719, 0.0469},  // n = 33
    {1.0039, -0.0340, 0.0697, 0.0444},  // n = 34
    {1.0017, -0.0330, 0.0677, 0.0443},  // n = 35
    {1.0024, -0.0320, 0.0655, 0.0418},  // n = 36
    {1.0009, -0.0311, 0.0636, 0.0418},  // n = 37
    {1.0011, -0.0302, 0.0617, 0.0400},  // n = 38
    {0.9995, -0.0294, 0.0601, 0.0398},  // n = 39
    {1.0005, -0.0285, 0.0583, 0.0380},  // n = 40
    {0.9981, -0.0279, 0.0569, 0.0380},  // n = 41
    {0.9988, -0.0271, 0.0552, 0.0362},  // n = 42
    {0.9973, -0.0265, 0.0540, 0.0361},  // n = 43
    {0.9982, -0.0258, 0.0526, 0.0346},  // n = 44
    {0.9970, -0.0252, 0.0513, 0.0346},  // n = 45
    {0.9972, -0.0246, 0.0502, 0.0332},  // n = 46
    {0.9963, -0.0241, 0.0491, 0.0332},  // n = 47
    {0.9967, -0.0235, 0.0479, 0.0318},  // n = 48
    {0.9956, -0.0231, 0.0470, 0.0318},  // n = 49
    {0.9960, -0.0226, 0.0459, 0.0305},  // n = 50
    {0.9954, -0.0222, 0.0450, 0.0305},  // n = 51
    {0.9955, -0.0216, 0.0439, 0.0294},  // n = 52
    {0.9944, -0.0213, 0.0432, 0.0294},  // n = 53
    {0.9946, -0.0208, 0.0423, 0.0283},  // n = 54
    {0.9939, -0.0204, 0.0414, 0.0284},  // n = 55
    {0.9946, -0.0200, 0.0407, 0.0273},  // n = 56
    {0.9935, -0.0197, 0.0400, 0.0274},  // n = 57
    {0.9936, -0.0194, 0.0393, 0.0264},  // n = 58
    {0.9932, -0.0189, 0.0384, 0.0265},  // n = 59
    {0.9935, -0.0187, 0.0379, 0.0256},  // n = 60
    {0.9929, -0.0183, 0.0372, 0.0256},  // n = 61
    {0.9932, -0.0180, 0.0364, 0.0248},  // n = 62
    {0.9927, -0.0177, 0.0358, 0.0248},  // n = 63
    {0.9928, -0.0174, 0.0352, 0.0240},  // n = 64
};
constexpr int kLastBiweightN = kFirstBiweightN + static_cast<int>(std::size(kBiweight)) - 1;
// The variance of the median of 2, 3 and 4 figures (same simulation).
constexpr double kMedianVariance[] = {1.0, 0.4987, 0.4486, 0.2982};

// Beyond the table, k is held and the others shrink as 1/n.
BiweightConstants BiweightAt(int n) {
  if (n <= kLastBiweightN) return kBiweight[n - kFirstBiweightN];
  const BiweightConstants& last = kBiweight[std::size(kBiweight) - 1];
  const double r = static_cast<double>(kLastBiweightN) / n;
  return {last.k, last.e * r, last.v * r, last.c * r};
}

// x with trigamma(x) = y: trigamma falls from infinity to 0 over x > 0, so
// bisection on log x finds it (limma's trigammaInverse uses Newton's method
// with the tetragamma function, whose tables Boost fills at start-up with
// allocations that could fail before main).
double TrigammaInverse(double y) {
  if (y > 1e7) return 1 / std::sqrt(y);
  if (y < 1e-6) return 1 / y;
  double lo = std::log(1e-4), hi = std::log(1e7);
  for (int i = 0; i < 80; ++i) {
    const double mid = (lo + hi) / 2;
    if (boost::math::trigamma(std::exp(mid)) > y)
      lo = mid;
    else
      hi = mid;
  }
  return std::exp((lo + hi) / 2);
}

// The mean and variance of log s^2 - log sigma^2 for an estimate of df d:
// for a chi-square estimate, digamma(d/2) - log(d/2) and trigamma(d/2).
struct LogMoments {
  double bias, variance;
};
LogMoments ChiSquareLog(double d) {
  return {boost::math::digamma(d / 2) - std::log(d / 2), boost::math::trigamma(d / 2)};
}

// The biweight midvariance's effective df: a chi-square estimate whose log
// has the same variance.
// Tabled once for the table's n (it is asked for every series' spread).
double BiweightDf(int n) {
  if (n > kLastBiweightN) return 2 * TrigammaInverse(BiweightAt(n).v);
  static const auto table = [] {
    std::array<double, std::size(kBiweight)> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = 2 * TrigammaInverse(kBiweight[i].v);
    return t;
  }();
  return table[static_cast<size_t>(n - kFirstBiweightN)];
}

double Median(std::vector<double>::iterator first, std::vector<double>::iterator last) {
  const auto n = last - first;
  const auto mid = first + n / 2;
  std::nth_element(first, mid, last);
  if (n % 2) return *mid;
  return (*std::max_element(first, mid) + *mid) / 2;
}

}  // namespace

Spread RobustSpread(std::vector<double>* values) {
  const int n = static_cast<int>(values->size());
  if (n < 2) return {};
  if (n < kFirstBiweightN) {
    const double mean = std::accumulate(values->begin(), values->end(), 0.0) / n;
    double ss = 0;
    for (double v : *values) ss += (v - mean) * (v - mean);
    return {ss / (n - 1), static_cast<double>(n - 1)};
  }
  // The biweight midvariance: deviations from the median weighted by
  // (1 - u^2)^2, u = deviation / (9 MAD); a night beyond 9 MADs weighs nothing.
  const double med = Median(values->begin(), values->end());
  std::vector<double> deviations(values->begin(), values->end());
  for (double& d : deviations) d = std::fabs(d - med);
  const double mad = Median(deviations.begin(), deviations.end());
  if (!(mad > 0)) {
    // Most figures are equal: discrete figures (small integers) that differ
    // now and then, whose spread the sample variance still sees.
    const double mean = std::accumulate(values->begin(), values->end(), 0.0) / n;
    double ss = 0;
    for (double v : *values) ss += (v - mean) * (v - mean);
    return {ss / (n - 1), static_cast<double>(n - 1)};
  }
  double num = 0, den = 0;
  for (double x : *values) {
    const double u = (x - med) / (9 * mad);
    if (std::fabs(u) >= 1) continue;
    const double w = 1 - u * u;
    num += (x - med) * (x - med) * w * w * w * w;
    den += w * (1 - 5 * u * u);
  }
  return {BiweightAt(n).k * n * num / (den * den), BiweightDf(n)};
}

double MedianVariance(int n) {
  if (n < 1) return 1;
  if (n < kFirstBiweightN) return kMedianVariance[n - 1];
  return BiweightAt(n).c;
}

NoisePrior FitPrior(const std::vector<Spread>& spreads) {
  // e = log s^2 - E[log s^2 - log sigma^2]: an unbiased look at log sigma^2.
  std::vector<double> e;
  double sampling = 0;  // the mean variance of the e's from sampling alone
  double pooledDf = 0;  // the degrees of freedom the prior rests on
  for (const Spread& s : spreads) {
    if (s.df <= 0 || !(s.s2 > 0) || !std::isfinite(s.s2)) continue;
    const LogMoments m = ChiSquareLog(s.df);
    e.push_back(std::log(s.s2) - m.bias);
    sampling += m.variance;
    pooledDf += s.df;
  }
  NoisePrior prior;
  prior.series = static_cast<int>(e.size());
  if (e.size() < 3) return prior;
  const double g = static_cast<double>(e.size());
  const double mean = std::accumulate(e.begin(), e.end(), 0.0) / g;
  double ss = 0;
  for (double x : e) ss += (x - mean) * (x - mean);
  const double excess = ss / (g - 1) - sampling / g;
  // The spreads agree: the pooled variance, whose own uncertainty is that of
  // all the series' degrees of freedom together (rather than none, as an
  // infinite d0 would say).
  prior.df = excess > 0 ? std::min(2 * TrigammaInverse(excess), pooledDf) : pooledDf;
  prior.s2 = std::exp(mean + ChiSquareLog(prior.df).bias);
  return prior;
}

Spread Moderate(const Spread& own, const NoisePrior& prior) {
  if (prior.df <= 0) return own;
  if (own.df <= 0) return {prior.s2, prior.df};
  return {(prior.df * prior.s2 + own.df * own.s2) / (prior.df + own.df), prior.df + own.df};
}

namespace {

// The p-quantile of sorted values, interpolated between order statistics.
double SortedQuantile(const std::vector<double>& sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const size_t i = static_cast<size_t>(h);
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (h - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

// log of the p-quantile of F(d, d0); an infinite d0: chi^2_d / d.
double LogFQuantile(double d, double d0, double p) {
  if (std::isinf(d0)) return std::log(boost::math::quantile(boost::math::chi_squared(d), p) / d);
  return std::log(boost::math::quantile(boost::math::fisher_f(d, d0), p));
}

// The smallest d0 the robust fit tells apart from no prior at all.
constexpr double kMinRobustDf = 1;

bool Usable(const Spread& s) { return s.df > 0 && s.s2 > 0 && std::isfinite(s.s2); }

}  // namespace

NoisePrior FitPriorRobust(const std::vector<Spread>& spreads) {
  std::vector<double> logs, dfs;
  double pooledDf = 0;
  for (const Spread& s : spreads) {
    if (!Usable(s)) continue;
    logs.push_back(std::log(s.s2));
    dfs.push_back(s.df);
    pooledDf += s.df;
  }
  NoisePrior prior;
  prior.series = static_cast<int>(logs.size());
  if (logs.size() < 3) return prior;
  std::sort(logs.begin(), logs.end());
  std::sort(dfs.begin(), dfs.end());
  const double d = SortedQuantile(dfs, 0.5);
  const double iqr = SortedQuantile(logs, 0.75) - SortedQuantile(logs, 0.25);
  auto span = [&](double d0) { return LogFQuantile(d, d0, 0.75) - LogFQuantile(d, d0, 0.25); };
  // The span falls as d0 grows; no wider than sampling alone: the pooled df.
  double d0 = pooledDf;
  if (iqr >= span(kMinRobustDf)) {
    d0 = kMinRobustDf;
  } else if (iqr > span(pooledDf)) {
    double lo = std::log(kMinRobustDf), hi = std::log(pooledDf);
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2;
      if (span(std::exp(mid)) > iqr)
        lo = mid;
      else
        hi = mid;
    }
    d0 = std::exp((lo + hi) / 2);
  }
  prior.df = d0;
  prior.s2 = std::exp(SortedQuantile(logs, 0.5) - LogFQuantile(d, d0, 0.5));
  return prior;
}

FamilyPriors FitFamilyPriors(const std::vector<Spread>& spreads) {
  FamilyPriors out;
  out.usual = FitPriorRobust(spreads);
  out.hypervariable.assign(spreads.size(), false);
  if (out.usual.df <= 0) return out;
  const NoisePrior all = out.usual;
  // The bar s^2 / s0^2 of a hypervariable series, once per distinct df.
  std::map<double, double> bars;
  auto bar = [&](double d) {
    const auto it = bars.find(d);
    if (it != bars.end()) return it->second;
    const double b = boost::math::quantile(
        boost::math::complement(boost::math::fisher_f(d, all.df), kHypervariable));
    return bars[d] = b;
  };
  std::vector<Spread> usual, hyper;
  for (size_t i = 0; i < spreads.size(); ++i) {
    const Spread& s = spreads[i];
    out.hypervariable[i] = Usable(s) && s.s2 / all.s2 > bar(s.df);
    (out.hypervariable[i] ? hyper : usual).push_back(s);
  }
  out.hypervariableCount = static_cast<int>(hyper.size());
  if (hyper.empty()) return out;
  out.usual = FitPriorRobust(usual);
  // Too few to pool apart: toward the moments' prior of the whole family,
  // whose small d0 owns how far the spreads differ.
  out.apart = hyper.size() >= 3 ? FitPriorRobust(hyper) : FitPrior(spreads);
  return out;
}

std::vector<NoisePrior> FitPriors(const std::vector<Spread>& spreads) {
  const FamilyPriors f = FitFamilyPriors(spreads);
  std::vector<NoisePrior> out(spreads.size(), f.usual);
  for (size_t i = 0; i < spreads.size(); ++i)
    if (f.hypervariable[i]) out[i] = f.apart;
  return out;
}

double FitSharedCorrelation(const std::vector<double>& w, const std::vector<double>& u) {
  std::vector<std::pair<double, double>> points;
  for (size_t i = 0; i < w.size() && i < u.size(); ++i)
    if (std::isfinite(w[i]) && std::isfinite(u[i]) && u[i] > 0) points.emplace_back(w[i], u[i]);
  if (points.size() < kMinSharedTotals) return 0;
  std::sort(points.begin(), points.end());
  const size_t third = points.size() / 3;
  std::vector<double> xs, ys;
  auto medians = [&](size_t from, size_t to) {
    xs.clear();
    ys.clear();
    for (size_t i = from; i < to; ++i) {
      xs.push_back(points[i].first);
      ys.push_back(points[i].second);
    }
    return std::make_pair(Median(xs.begin(), xs.end()), Median(ys.begin(), ys.end()));
  };
  const auto [wl, ul] = medians(0, third);
  const auto [wr, ur] = medians(points.size() - third, points.size());
  if (!(wr - wl > 1e-9)) return 0;
  const double b = (ur - ul) / (wr - wl);
  ys.clear();
  for (const auto& [x, y] : points) ys.push_back(y - b * x);
  const double a = Median(ys.begin(), ys.end());
  if (!(a + b > 0)) return a > 0 ? 1 : 0;
  return std::clamp(a / (a + b), 0.0, 1.0);
}

NullTail FitNullTail(const std::vector<double>& z) {
  std::vector<double> a;
  for (double v : z)
    if (std::isfinite(v)) a.push_back(std::fabs(v));
  if (a.size() < kMinTailScores) return {};
  std::sort(a.begin(), a.end());
  const double mid = SortedQuantile(a, 0.5), far = SortedQuantile(a, 0.95);
  if (!(mid > 0)) return {};
  // The ratio of the 95th to the 50th percentile of |T_nu| falls as nu grows.
  auto ratio = [](double nu) { return UpperQuantile(0.025, nu) / UpperQuantile(0.25, nu); };
  const double observed = far / mid;
  if (observed <= ratio(kMaxTailDf)) return {};  // no heavier than the model's
  double nu = 1;
  if (observed < ratio(1)) {
    double lo = 0, hi = std::log(kMaxTailDf);
    for (int i = 0; i < 40; ++i) {
      const double m = (lo + hi) / 2;
      if (ratio(std::exp(m)) > observed)
        lo = m;
      else
        hi = m;
    }
    nu = std::exp((lo + hi) / 2);
  }
  return {mid / UpperQuantile(0.25, nu), nu};
}

double NormalEquivalent(double t, double df) {
  if (std::isnan(t)) return 0;
  if (std::isinf(df) || df > 1e6 || std::isinf(t)) return t;
  const double p = UpperTail(std::fabs(t), df);
  if (p <= 0) return t > 0 ? kInf : -kInf;
  const double z = boost::math::quantile(boost::math::complement(boost::math::normal(), p));
  return t >= 0 ? z : -z;
}

double NullP(double t, double df, const NullTail& tail) {
  const double p = UpperTail(t, df);
  if (tail.df <= 0) return p;
  return std::max(p, UpperTail(NormalEquivalent(t, df) / tail.scale, tail.df));
}

NullTail HeavierTail(const NullTail& a, const NullTail& b) {
  auto p = [](const NullTail& t) {
    return t.df > 0 ? UpperTail(5 / t.scale, t.df) : UpperTail(5, kInf);
  };
  return p(b) > p(a) ? b : a;
}

double NullQuantile(double p, double df, const NullTail& tail) {
  const double t = UpperQuantile(p, df);
  if (tail.df <= 0 || p <= 0 || p >= 1) return t;
  // The score whose normal equivalent is scale x the tail's quantile.
  const double z = tail.scale * UpperQuantile(p, tail.df);
  const double pz = boost::math::cdf(boost::math::complement(boost::math::normal(), z));
  return std::max(t, UpperQuantile(pz, df));
}

double EmpiricalNullScale(std::vector<double> scores) {
  scores.erase(
      std::remove_if(scores.begin(), scores.end(), [](double t) { return !std::isfinite(t); }),
      scores.end());
  if (scores.size() < kMinEmpiricalNull) return 1;
  const double med = Median(scores.begin(), scores.end());
  for (double& t : scores) t = std::fabs(t - med);
  return std::max(1.0, 1.4826 * Median(scores.begin(), scores.end()));
}

double UpperTail(double t, double df) {
  if (std::isnan(t)) return 1;
  if (std::isinf(t)) return t > 0 ? 0 : 1;
  if (std::isinf(df) || df > 1e6)
    return boost::math::cdf(boost::math::complement(boost::math::normal(), t));
  return boost::math::cdf(boost::math::complement(boost::math::students_t(df), t));
}

double UpperQuantile(double p, double df) {
  if (p <= 0) return kInf;
  if (p >= 1) return -kInf;
  if (std::isinf(df) || df > 1e6)
    return boost::math::quantile(boost::math::complement(boost::math::normal(), p));
  return boost::math::quantile(boost::math::complement(boost::math::students_t(df), p));
}

double MarkDiscoveries(const std::vector<double>& p, double q, std::vector<bool>* marked) {
  return MarkDiscoveries(p, std::vector<double>(p.size(), 1.0), q, marked);
}

double MarkDiscoveries(const std::vector<double>& p, const std::vector<double>& weights, double q,
                       std::vector<bool>* marked) {
  const size_t m = p.size();
  marked->assign(m, false);
  if (m == 0) return q;
  std::vector<size_t> order(m);
  std::iota(order.begin(), order.end(), size_t{0});
  // p_a / w_a < p_b / w_b, without dividing (a weight may be tiny, a p 0).
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return p[a] * weights[b] < p[b] * weights[a]; });
  // The weights not yet marked, summed from the end so that each bar sees
  // exactly the sum of those after it.
  std::vector<double> rest(m + 1, 0.0);
  for (size_t k = m; k-- > 0;) rest[k] = rest[k + 1] + weights[order[k]];
  size_t k = 0;
  for (; k < m && p[order[k]] <= q * weights[order[k]] / rest[k]; ++k) (*marked)[order[k]] = true;
  return k < m ? q / rest[k] : q;
}

}  // namespace verdict
