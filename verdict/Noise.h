// The noise model of the verdict: how far a figure may move by chance.
//
// Each series (a level's row and measure over the kept nights) is seen on
// the log scale, where jitter is relative: its centre is the median of the
// nights and its spread a robust estimate from them (see RobustSpread). A series of few nights
// says little about its own spread, so the estimate is moderated toward the
// pooled spread of the series of the same level and measure, weighted by
// degrees of freedom as in Smyth (2004), "Linear models and empirical Bayes
// methods for assessing differential expression in microarray experiments",
// Stat. Appl. Genet. Mol. Biol. 3(1), art. 3 (the moderated t of limma):
//
//   s~^2 = (d0 s0^2 + d s^2) / (d0 + d),    t = y / (s~ sqrt(1 + c_n)),
//
// with y the current figure's distance from the centre, d0 and s0^2 the
// prior fitted to all series of the level and measure, d the series' own
// degrees of freedom and c_n the variance of the median of n nights (the
// centre moves too; for figures written as integers, the median's variance
// is at least one figure's rounding, which more nights do not average away:
// t = y / sqrt(s~^2 + max(c_n s~^2, r^2))). Under no change, t follows Student's t with d0 + d
// degrees of freedom, which gives each figure its p-value.
#pragma once

#include <cstddef>
#include <vector>

namespace verdict {

// A variance estimate on the relative (log) scale with its degrees of
// freedom; df 0: no estimate.
struct Spread {
  double s2 = 0;
  double df = 0;
};

// The spread of a series from its figures (`values` is reordered): the
// sample variance for 2 to 4 figures (d = n - 1); from 5 on, the biweight
// midvariance (Mosteller and Tukey 1977), robust to an odd night (beyond 9
// median absolute deviations it weighs nothing) and nearly as precise as the
// sample variance on normal jitter, scaled to be unbiased there, with the
// effective degrees of freedom of its sampling spread. When most figures are
// equal (a median absolute deviation of 0), the sample variance.
Spread RobustSpread(std::vector<double>* values);
// The variance of the median of n standard normal figures (1 for n = 1).
double MedianVariance(int n);

// The prior of a family of series: its pooled variance s0^2 and its degrees
// of freedom d0, at most the sum of the series' own (reached when their
// spreads differ no more than sampling alone explains); 0 when there are
// fewer than 3 series to tell.
struct NoisePrior {
  double s2 = 0;
  double df = 0;
  int series = 0;  // series it was fitted to
};
// Fits the prior by the moments of the log variances (Smyth 2004, sec. 6.2).
// Estimates without degrees of freedom or with a variance of 0 are left out.
NoisePrior FitPrior(const std::vector<Spread>& spreads);
// The series' spread moderated toward the prior.
Spread Moderate(const Spread& own, const NoisePrior& prior);

// A robust fit of the prior: the quartiles of log s^2 matched to those of
// log(s0^2 F(d, d0)), d the series' median degrees of freedom (the median
// fixes s0^2, the interquartile range d0). A tenth of series far noisier than
// the rest (a noisy tenth of test cases) moves the quartiles little, where it
// would make the moments' d0 near 0 and leave every series to its own few
// nights; after Phipson, Lee, Majewski, Alexander and Smyth (2016), "Robust
// hyperparameter estimation protects against hypervariable genes and
// improves power to detect differential expression", Ann. Appl. Stat. 10(2).
NoisePrior FitPriorRobust(const std::vector<Spread>& spreads);
// The prior of each series of a family: the robust prior of the family,
// except for the series whose own spread that prior does not explain
// (P(F(d, d0) >= s^2 / s0^2) < kHypervariable), which are hypervariable:
// the prior is refitted to the others, and the hypervariable ones share a
// prior of their own, so that neither group is moderated toward the
// other's noise. Fewer than 3 of them share the moments' prior of the whole
// family (FitPrior), whose d0 is small where the spreads differ.
constexpr double kHypervariable = 0.01;
std::vector<NoisePrior> FitPriors(const std::vector<Spread>& spreads);
// The same fit, told apart: the prior of the usual series (all of them
// when none is hypervariable), that of the hypervariable ones, and which
// series are hypervariable.
struct FamilyPriors {
  NoisePrior usual, apart;
  std::vector<bool> hypervariable;  // per series
  int hypervariableCount = 0;
};
FamilyPriors FitFamilyPriors(const std::vector<Spread>& spreads);

// The noise of a total of parts (a test case's time, the sum of its steps')
// relative to its parts' noise S^2: with parts of shares w_i (summing to 1)
// whose moves correlate by rho within the total (a slow night of the test
// case slows all its steps), the variance of a weighted sum gives
//   Var(log total) = S^2 (rho + (1 - rho) W),    W = sum w_i^2,
// so a total that one part carries (W near 1) is as noisy as that part, and
// one spread over many independent parts is quieter. Given each total of a
// family, its W and its spread relative to its parts' (u = s^2 / S^2), fits
// rho by Tukey's resistant line through (W, u) (Tukey 1977, "Exploratory
// Data Analysis"): the slope b from the medians of the outer thirds
// in W, the intercept a the median of u - b W, rho = a / (a + b), within
// [0, 1]. A few totals that moved on a night of their own move medians little.
// 0 when fewer than kMinSharedTotals totals or W does not vary (then any rho
// gives the same shape).
constexpr size_t kMinSharedTotals = 9;
double FitSharedCorrelation(const std::vector<double>& w, const std::vector<double>& u);
// The variance factor above: rho + (1 - rho) W.
inline double WeightedTotalFactor(double rho, double w) { return rho + (1 - rho) * w; }

// The tail of the null that the kept nights show. Each night of a series,
// scored against the series' other nights as tonight's figure is against
// all of them, gives a score that under the model is standard normal once
// mapped through its t distribution (NormalEquivalent); where jitter has
// heavier tails than the normal, these scores do too. A scaled Student t
// describes that tail, fitted by two quantiles of |z| (the 50th fixes the
// scale, the ratio of the 95th to it the df), so that the few nights that
// held a real change (every night joins the history) do not pass for a
// heavy tail, as they would in a maximum-likelihood fit. df 0: no fit, as
// when the fitted df exceeds `kMaxTailDf` (no heavier than the normal, as
// far as that many scores can tell) or the scores are fewer than
// `kMinTailScores`.
struct NullTail {
  double scale = 1;
  double df = 0;
};
constexpr size_t kMinTailScores = 2000;
constexpr double kMaxTailDf = 30;
NullTail FitNullTail(const std::vector<double>& z);
// The standard normal score with the same upper tail as t under Student's t
// with `df` degrees of freedom.
double NormalEquivalent(double t, double df);
// The one-sided p of a score t (Student's t with `df`), never smaller than
// the history's tail gives it: max(P(T_df >= t), P(T_nu >= z / scale)) with z
// its normal equivalent.
double NullP(double t, double df, const NullTail& tail);
// Of two tails, the one that gives a score of 5 (about where the bar of a
// night's family lies) the larger p.
NullTail HeavierTail(const NullTail& a, const NullTail& b);
// The score whose NullP is p.
double NullQuantile(double p, double df, const NullTail& tail);

// The empirical null of a family of scores (Efron 2004, "Large-scale
// simultaneous hypothesis testing: the choice of a null hypothesis", JASA
// 99): most figures of a night did not change, so the central spread of
// their t-scores, 1.4826 x MAD, shows how well the model's scales fit. Returns
// that spread when it exceeds 1 (the scales are too small: the scores are to
// be divided by it), else 1. Needs at least `kMinEmpiricalNull` finite scores.
constexpr size_t kMinEmpiricalNull = 50;
double EmpiricalNullScale(std::vector<double> scores);

// P(T >= t) for Student's t with `df` degrees of freedom (the normal for an
// infinite df).
double UpperTail(double t, double df);
// The value that T exceeds with probability p.
double UpperQuantile(double p, double df);

// Holm's (1979) step-down procedure at level q over one-sided p-values:
// with the p-values in increasing order, marks p_(1), p_(2), ... while
// p_(k) <= q / (m - k + 1). Whatever the dependence between the figures, the
// chance that it marks any figure that did not change is at most q, so a
// night of noise alone passes with probability at least 1 - q. (The
// Benjamini-Hochberg procedure would bound the share of false marks
// instead: on a night with hundreds of real changes, it lets about q of
// them through as false ones.) Returns the bar that the figures left unmarked
// failed to pass: q / (m - k) with k marked (q when all are).
double MarkDiscoveries(const std::vector<double>& p, double q, std::vector<bool>* marked);
// Holm's weighted procedure (the weighted form in Holm 1979): hypothesis i has a weight
// w_i > 0; in increasing order of p_i / w_i, each is marked while
// p_i <= q w_i / W, W the sum of the weights not yet marked. The same bound
// holds (the chance of marking any true null is at most q) whatever the
// weights; a hypothesis that stands for many figures (a group's test) gets
// a lower bar in proportion, as in hierarchical testing (Meinshausen 2008,
// where a cluster C is tested at q |C| / m). Returns the bar that an
// unmarked hypothesis of weight 1 failed to pass: q / W (q when all are
// marked).
double MarkDiscoveries(const std::vector<double>& p, const std::vector<double>& weights, double q,
                       std::vector<bool>* marked);

}  // namespace verdict
