// How well the change points find what was planted: series of 30 nights
// with log-normal jitter of 1%, 3% and 15%, and in turn a step of 3, 5, 10
// or 20% from night 20 on, a slow drift, a single-night spike, or jitter
// alone. For each kind and noise level, with a minimum relative size of 0
// (significance alone) and of 5% (a rule of +5%):
//   found   share of series with a change point at the planted night, give or take one
//   false   change points elsewhere, per 1,000 series
//   spikes  share of spike series where the spike became a change point
//           (and, apart, the share reported as an outlier)
//
//   changes_accuracy [--series N] [--seed X]     (default 2000 series, seed 1)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ChangePoints.h"

namespace {

enum class Kind { kJitter, kStep, kDrift, kSpike };

struct Scenario {
  const char* name;
  Kind kind;
  double size;
};

constexpr int kNights = 30;
constexpr int kPlanted = 19;  // night 20, counted from 1

}  // namespace

int main(int argc, char** argv) {
  int series = 2000;
  unsigned long seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--series")
      series = std::atoi(argv[i + 1]);
    else if (a == "--seed")
      seed = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const Scenario scenarios[] = {
      {"jitter alone", Kind::kJitter, 0},
      {"step +3%", Kind::kStep, 0.03},
      {"step +5%", Kind::kStep, 0.05},
      {"step +10%", Kind::kStep, 0.10},
      {"step -10%", Kind::kStep, -0.10},
      {"step +20%", Kind::kStep, 0.20},
      {"drift +10% over 30 nights", Kind::kDrift, 0.10},
      {"drift +30% over 30 nights", Kind::kDrift, 0.30},
      {"spike +20% one night", Kind::kSpike, 0.20},
      {"spike +50% one night", Kind::kSpike, 0.50},
  };
  const double noises[] = {0.01, 0.03, 0.15};
  const double limits[] = {0, 0.05, 0.10};
  std::printf("%d series of %d nights per line, seed %lu; planted at night %d\n", series, kNights,
              seed, kPlanted + 1);
  std::printf("%-28s %6s %6s | %8s %8s %8s %8s\n", "series", "noise", "limit", "found", "false/1k",
              "spike=ch", "outlier");
  verdict::ChangePointDetector detector({});
  std::vector<verdict::SeriesChange> out;
  std::vector<double> v(kNights);
  for (const Scenario& sc : scenarios) {
    for (double noise : noises) {
      for (double limit : limits) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> gauss(0, noise);
        std::uniform_int_distribution<int> spikeNight(3, kNights - 4);
        int found = 0, falseCp = 0, spikeChange = 0, outlier = 0;
        for (int s = 0; s < series; ++s) {
          const int spikeAt = spikeNight(rng);
          for (int n = 0; n < kNights; ++n) {
            double f = 1;
            if (sc.kind == Kind::kStep && n >= kPlanted) f = 1 + sc.size;
            if (sc.kind == Kind::kDrift) f = 1 + sc.size * n / (kNights - 1);
            if (sc.kind == Kind::kSpike && n == spikeAt) f = 1 + sc.size;
            v[n] = 1000 * f * std::exp(gauss(rng));
          }
          out.clear();
          detector.Detect(v, {limit, 0}, &out);
          bool right = false, spikeSeen = false;
          for (const verdict::SeriesChange& c : out) {
            if (c.kind == verdict::ChangeKind::kOutlier) {
              if (sc.kind == Kind::kSpike && c.index == spikeAt) spikeSeen = true;
              continue;
            }
            if (sc.kind == Kind::kStep && std::abs(c.index - kPlanted) <= 1 && !right)
              right = true;
            else if (sc.kind == Kind::kSpike && std::abs(c.index - spikeAt) <= 1)
              ++spikeChange;
            else if (sc.kind == Kind::kDrift)
              right = true;  // any change point of a drift is found
            else
              ++falseCp;
          }
          found += right;
          outlier += spikeSeen;
        }
        char foundText[16] = "-", spikeText[16] = "-", outlierText[16] = "-";
        if (sc.kind == Kind::kStep || sc.kind == Kind::kDrift)
          std::snprintf(foundText, sizeof foundText, "%.1f%%", 100.0 * found / series);
        if (sc.kind == Kind::kSpike) {
          std::snprintf(spikeText, sizeof spikeText, "%.1f%%", 100.0 * spikeChange / series);
          std::snprintf(outlierText, sizeof outlierText, "%.1f%%", 100.0 * outlier / series);
        }
        std::printf("%-28s %5.0f%% %5.0f%% | %8s %8.1f %8s %8s\n", sc.name, noise * 100,
                    limit * 100, foundText, 1000.0 * falseCp / series, spikeText, outlierText);
      }
    }
  }
  return 0;
}
