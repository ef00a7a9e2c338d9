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
// centre moves too). Under no change, t follows Student's t with d0 + d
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

}  // namespace verdict
