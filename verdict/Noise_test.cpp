#include "Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace verdict {
namespace {

std::vector<double> NormalSample(size_t n, double sigma, std::mt19937* rng) {
  std::normal_distribution<double> normal(0, sigma);
  std::vector<double> v(n);
  for (double& x : v) x = normal(*rng);
  return v;
}

TEST(Noise, SpreadOfFewFiguresIsTheSampleVariance) {
  std::vector<double> three = {1, 2, 3};
  const Spread s = RobustSpread(&three);
  EXPECT_DOUBLE_EQ(s.s2, 1);
  EXPECT_DOUBLE_EQ(s.df, 2);
  std::vector<double> one = {5};
  EXPECT_EQ(RobustSpread(&one).df, 0);
  // Mostly equal figures (a MAD of 0): the sample variance still sees them move.
  std::vector<double> discrete = {10, 10, 10, 10, 11, 10, 10};
  EXPECT_GT(RobustSpread(&discrete).s2, 0);
  std::vector<double> flat(8, 3.0);
  EXPECT_EQ(RobustSpread(&flat).s2, 0);
}

// The biweight midvariance estimates the variance of normal figures without
// bias, and one odd figure barely moves it while it would blow up the
// sample variance.
TEST(Noise, BiweightIsUnbiasedAndRobust) {
  std::mt19937 rng(7);
  for (size_t n : {5u, 10u, 20u, 70u}) {
    double sum = 0;
    const int reps = 4000;
    for (int r = 0; r < reps; ++r) {
      std::vector<double> v = NormalSample(n, 2.0, &rng);
      sum += RobustSpread(&v).s2;
    }
    EXPECT_NEAR(sum / reps, 4.0, 0.25) << n;
    std::vector<double> v = NormalSample(n, 1.0, &rng);
    EXPECT_GT(RobustSpread(&v).df, 0.3 * static_cast<double>(n - 1)) << n;
  }
  std::vector<double> base = {0.1, -0.2, 0.05, 0.3, -0.1, 0.0, 0.15, -0.25, 0.2};
  std::vector<double> copy = base;
  const double clean = RobustSpread(&copy).s2;
  std::vector<double> odd = base;
  odd.push_back(50);
  EXPECT_LT(RobustSpread(&odd).s2, 2 * clean);
}

TEST(Noise, PriorPoolsSeriesOfOneSpreadAndHoldsBackForMixedOnes) {
  std::mt19937 rng(11);
  std::vector<Spread> same, mixed;
  for (int i = 0; i < 400; ++i) {
    std::vector<double> v = NormalSample(6, 0.03, &rng);
    same.push_back(RobustSpread(&v));
    std::vector<double> w = NormalSample(6, i % 10 == 0 ? 0.15 : 0.03, &rng);
    mixed.push_back(RobustSpread(&w));
  }
  const NoisePrior p = FitPrior(same);
  EXPECT_EQ(p.series, 400);
  EXPECT_NEAR(std::sqrt(p.s2), 0.03, 0.003);
  EXPECT_GT(p.df, 50);
  const NoisePrior q = FitPrior(mixed);
  EXPECT_LT(q.df, 20);  // spreads that differ: each series keeps more of its own
  EXPECT_EQ(FitPrior({{1, 2}, {2, 2}}).df, 0);  // too few series
  // The moderated spread lies between its own and the prior's, by weight.
  const Spread m = Moderate({0.04, 2}, {0.01, 6, 10});
  EXPECT_DOUBLE_EQ(m.s2, (6 * 0.01 + 2 * 0.04) / 8);
  EXPECT_DOUBLE_EQ(m.df, 8);
  EXPECT_DOUBLE_EQ(Moderate({0.04, 2}, {}).s2, 0.04);
}

// Spreads whose log quartiles are exactly those of s0^2 F(2, d0) give back
// s0^2 and d0: F(2, d0)'s quantile is d0/2 ((1 - u)^(-2/d0) - 1), whose
// values at u = 0.1, 0.25, 0.5, 0.75, 0.9 for d0 = 4 and s0^2 = 0.01 are
// written out. A few series ten times noisier than the rest are set apart,
// and the rest keep their prior.
TEST(Noise, RobustPriorMatchesQuartilesAndSetsHypervariableSeriesApart) {
  const std::vector<Spread> exact = {{0.0010818510677891968, 2},
                                     {0.0030940107675850293, 2},
                                     {0.008284271247461903, 2},
                                     {0.02, 2},
                                     {0.04324555320336759, 2}};
  const NoisePrior p = FitPriorRobust(exact);
  EXPECT_EQ(p.series, 5);
  EXPECT_NEAR(p.df, 4, 1e-6);
  EXPECT_NEAR(p.s2, 0.01, 1e-9);
  EXPECT_EQ(FitPriorRobust({{1, 2}, {2, 2}}).df, 0);  // too few series
  // All alike: no wider than sampling, the pooled df.
  EXPECT_DOUBLE_EQ(FitPriorRobust({{0.01, 4}, {0.01, 4}, {0.01, 4}}).df, 12);

  std::mt19937 rng(5);
  std::vector<Spread> family;
  for (int i = 0; i < 200; ++i) {
    std::vector<double> v = NormalSample(10, i % 10 == 0 ? 0.15 : 0.03, &rng);
    family.push_back(RobustSpread(&v));
  }
  // The moments see spreads that differ and keep d0 small for everyone.
  EXPECT_LT(FitPrior(family).df, 10);
  const std::vector<NoisePrior> priors = FitPriors(family);
  ASSERT_EQ(priors.size(), family.size());
  for (size_t i = 0; i < family.size(); ++i) {
    const double sigma = std::sqrt(priors[i].s2);
    if (i % 10 == 0) {
      EXPECT_GT(sigma, 0.08) << i;  // the noisy tenth is not moderated toward the quiet
    } else if (family[i].s2 < 0.06 * 0.06) {
      EXPECT_NEAR(sigma, 0.03, 0.006) << i;
      EXPECT_GT(priors[i].df, 20) << i;
    }
  }
}

// The tail of the kept nights' scores: a scaled t's two quantiles give back
// its df and scale (t with 2 df: quantile (2u - 1) / sqrt(2u(1 - u))); the
// normal gives no tail; too few scores give none.
TEST(Noise, NullTailOfTheKeptNights) {
  std::vector<double> t2, normal;
  const int n = 20001;
  for (int i = 0; i < n; ++i) {
    const double u = (i + 0.5) / n;
    t2.push_back(1.5 * (2 * u - 1) / std::sqrt(2 * u * (1 - u)));
    normal.push_back(-UpperQuantile(u, INFINITY));
  }
  const NullTail tail = FitNullTail(t2);
  EXPECT_NEAR(tail.df, 2, 0.02);
  EXPECT_NEAR(tail.scale, 1.5, 0.01);
  EXPECT_EQ(FitNullTail(normal).df, 0);
  EXPECT_EQ(FitNullTail(std::vector<double>(t2.begin(), t2.begin() + 100)).df, 0);

  // Normal equivalents: P(T_1 >= 1) = 1/4, z = 0.6744897501960817;
  // P(T_2 >= 2) = 1/2 - 1/sqrt(6), z = 1.3300450792132883.
  EXPECT_NEAR(NormalEquivalent(1, 1), 0.6744897501960817, 1e-9);
  EXPECT_NEAR(NormalEquivalent(-2, 2), -1.3300450792132883, 1e-9);
  EXPECT_DOUBLE_EQ(NormalEquivalent(2.5, INFINITY), 2.5);
  // Against a Cauchy tail the normal's p rises to 1/2 - atan(3)/pi, and the
  // score of p = 0.1 is tan(0.4 pi).
  const NullTail cauchy{1, 1};
  EXPECT_NEAR(NullP(3, INFINITY, cauchy), 0.10241638234956674, 1e-9);
  EXPECT_NEAR(NullQuantile(0.1, INFINITY, cauchy), 3.077683537175253, 1e-6);
  EXPECT_DOUBLE_EQ(NullP(3, 5, {}), UpperTail(3, 5));  // no tail: the model's own
  EXPECT_DOUBLE_EQ(NullQuantile(1e-4, 5, {}), UpperQuantile(1e-4, 5));
  // A light tail never makes a score more significant than the model does.
  EXPECT_DOUBLE_EQ(NullP(4, 3, {0.5, 30}), UpperTail(4, 3));
  EXPECT_EQ(HeavierTail({}, cauchy).df, 1);
  EXPECT_EQ(HeavierTail({1, 10}, {0.5, 10}).scale, 1);
}

TEST(Noise, TailsAndQuantiles) {
  const double inf = INFINITY;
  EXPECT_NEAR(UpperTail(1.959964, inf), 0.025, 1e-6);
  EXPECT_NEAR(UpperTail(1, 1), 0.25, 1e-12);  // Cauchy
  EXPECT_EQ(UpperTail(inf, 3), 0);
  EXPECT_EQ(UpperTail(NAN, 3), 1);
  for (double df : {1.5, 4.0, 30.0, inf})
    EXPECT_NEAR(UpperTail(UpperQuantile(1e-6, df), df), 1e-6, 1e-9) << df;
}

// Holm's step-down: p_(k) against q / (m - k + 1), stopping at the first
// that fails; the bar returned is the one the rest failed to pass.
TEST(Noise, HolmMarksWhileTheStepDownHolds) {
  const struct {
    std::vector<double> p;
    std::vector<bool> marked;
    double bar;
  } cases[] = {
      {{0.001, 0.02, 0.03}, {true, true, true}, 0.05},
      {{0.01, 0.04, 0.03}, {true, false, false}, 0.025},
      {{0.03, 0.02, 0.2}, {false, false, false}, 0.05 / 3},
      {{0.0, 1.0}, {true, false}, 0.05},
      {{}, {}, 0.05},
  };
  for (const auto& c : cases) {
    std::vector<bool> marked;
    EXPECT_DOUBLE_EQ(MarkDiscoveries(c.p, 0.05, &marked), c.bar);
    EXPECT_EQ(marked, c.marked);
  }
}

// The weighted step-down: in order of p / w, each against q w / (the
// weights not yet marked); weights of 1 are Holm's own. A hypothesis that
// stands for many figures passes a bar its p alone would fail, and a
// failure stops the rest, whatever their weight.
TEST(Noise, WeightedHolmGivesAGroupItsShareOfTheLevel) {
  const struct {
    std::vector<double> p, w;
    std::vector<bool> marked;
    double bar;
  } cases[] = {
      {{0.01, 0.04, 0.03}, {1, 1, 1}, {true, false, false}, 0.025},
      // A group of 8 figures at p 0.03: 0.05 * 8 / 10 = 0.04 lets it through,
      // then the figures face 0.05 / 2 and 0.05 / 1.
      {{0.03, 0.02, 0.04}, {8, 1, 1}, {true, true, true}, 0.05},
      {{0.03, 0.02, 0.2}, {8, 1, 1}, {true, true, false}, 0.05},
      // The group fails 0.05 * 8 / 9 and the figure after it is not tried.
      {{0.06, 0.02}, {8, 1}, {false, false}, 0.05 / 9},
      // In order of p / w: the group's 0.02 / 8 before the figure's 0.004.
      {{0.004, 0.02}, {1, 8}, {true, true}, 0.05},
      {{0.3, 0.001}, {1, 1000}, {false, true}, 0.05},
  };
  for (const auto& c : cases) {
    std::vector<bool> marked;
    EXPECT_DOUBLE_EQ(MarkDiscoveries(c.p, c.w, 0.05, &marked), c.bar);
    EXPECT_EQ(marked, c.marked);
  }
  // Unit weights give Holm's marks exactly.
  const std::vector<double> p = {0.001, 0.02, 0.0125, 0.5, 0.016};
  std::vector<bool> plain, weighted;
  EXPECT_DOUBLE_EQ(MarkDiscoveries(p, 0.05, &plain),
                   MarkDiscoveries(p, std::vector<double>(p.size(), 1.0), 0.05, &weighted));
  EXPECT_EQ(plain, weighted);
}

// Totals of parts whose moves share a correlation rho: their spreads
// relative to their parts' follow rho + (1 - rho) W. The resistant line
// gives rho back through sampling noise and past a few totals of their own.
TEST(Noise, SharedCorrelationOfTheParts) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(0.05, 0.9);
  std::chi_squared_distribution<double> chi(9);
  for (double rho : {0.0, 0.25, 0.6, 1.0}) {
    std::vector<double> w, u;
    for (int i = 0; i < 300; ++i) {
      w.push_back(uniform(rng));
      u.push_back(0.7 * WeightedTotalFactor(rho, w.back()) * chi(rng) / 9);
    }
    for (int i = 0; i < 10; ++i) u[static_cast<size_t>(i) * 30] *= 50;  // moved on a night
    EXPECT_NEAR(FitSharedCorrelation(w, u), rho, 0.12) << rho;
  }
  EXPECT_EQ(FitSharedCorrelation(std::vector<double>(20, 0.3), std::vector<double>(20, 1)), 0);
  EXPECT_EQ(FitSharedCorrelation({0.1, 0.5, 0.9}, {0.1, 0.5, 0.9}), 0);  // too few totals
}

}  // namespace
}  // namespace verdict
