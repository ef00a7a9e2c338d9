// The small-sample constants of the verdict's noise model (verdict/Noise.cpp),
// computed by simulation of standard normal samples of n = 5..64 figures:
//   k    1 / E[B]: k x B estimates the variance without bias
//   e    E[log(k x B)]: the bias of the log of that estimate
//   v    Var[log(k x B)]: its spread, which gives the estimate's
//        effective degrees of freedom d through trigamma(d / 2) = v
//   c    Var[median]: how much the median of the nights itself moves
// B is the biweight midvariance (Mosteller and Tukey 1977; Wilcox,
// "Introduction to Robust Estimation and Hypothesis Testing", sec. 3.12):
//   B = n sum_{|u|<1} (x - M)^2 (1 - u^2)^4 / (sum_{|u|<1} (1 - u^2)(1 - 5u^2))^2,
//   u = (x - M) / (9 MAD), M the median, MAD the median absolute deviation;
// the median of an even count is the mean of the two middle figures.
//
//   mad_constants [samples-per-n]   (default 2000000; prints a C++ table)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

double Median(std::vector<double>& v) {
  const size_t n = v.size(), mid = n / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  if (n % 2) return v[mid];
  const double lower = *std::max_element(v.begin(), v.begin() + mid);
  return (lower + v[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const long samples = argc > 1 ? std::atol(argv[1]) : 2000000;
  std::mt19937_64 rng(20040101);
  std::normal_distribution<double> normal;
  std::printf("// n, k, e, v, c (%ld samples each)\n", samples);
  std::vector<double> x, dev;
  for (int n = 5; n <= 64; ++n) {
    double sumMad2 = 0, sumMed = 0, sumMed2 = 0;
    std::vector<double> logMad2(static_cast<size_t>(samples));
    x.resize(n);
    for (long s = 0; s < samples; ++s) {
      for (double& xi : x) xi = normal(rng);
      const double med = Median(x);
      dev.assign(x.begin(), x.end());
      for (double& d : dev) d = std::fabs(d - med);
      const double mad = Median(dev);
      double num = 0, den = 0;
      for (double xi : x) {
        const double u = (xi - med) / (9 * mad);
        if (std::fabs(u) >= 1) continue;
        const double w = 1 - u * u;
        num += (xi - med) * (xi - med) * w * w * w * w;
        den += w * (1 - 5 * u * u);
      }
      const double b = n * num / (den * den);
      sumMad2 += b;
      logMad2[static_cast<size_t>(s)] = std::log(b);
      sumMed += med;
      sumMed2 += med * med;
    }
    const double k = samples / sumMad2;
    double e = 0, v = 0;
    for (double l : logMad2) e += l + std::log(k);
    e /= samples;
    for (double l : logMad2) v += (l + std::log(k) - e) * (l + std::log(k) - e);
    v /= samples - 1;
    const double c = sumMed2 / samples - (sumMed / samples) * (sumMed / samples);
    std::printf("    {%.4f, %.4f, %.4f, %.4f},  // n = %d\n", k, e, v, c, n);
  }
}
