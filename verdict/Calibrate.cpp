#include "Calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Format.h"
#include "Noise.h"
#include "Tolerance.h"

namespace verdict {

double Percentile95(std::vector<double>* values) {
  if (values->empty()) return 0;
  // Rank ceil(0.95 n), counted from 1, in integers so that 20 values give rank 19.
  const size_t rank = (values->size() * 95 + 99) / 100;
  // The rank is at least 1 for a non-empty series, so the index cannot go below 0. Up to 19 values
  // it equals the count and picks the largest: 19 give (1805 + 99) / 100 = 19.
  const auto at = values->begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values->begin(), at, values->end());
  return *at;
}

namespace {

// The rows' spreads of one level and measure, pooled as the verdict pools them.
void NoiseOf(const History& h, Level level, size_t m, MeasureJitter* j) {
  std::vector<Spread> spreads;
  std::vector<double> sds, series, logs;
  std::vector<int> lengths;
  bool integral = true;
  double smallest = 0;
  for (size_t r = 0; r < h.Rows(level).size(); ++r) {
    h.Series(level, r, m, &series);
    if (series.size() < 3 ||
        std::any_of(series.begin(), series.end(), [](double v) { return v <= 0; }))
      continue;
    logs.clear();
    for (double v : series) {
      logs.push_back(std::log(v));
      integral = integral && v == std::floor(v);
    }
    std::nth_element(series.begin(), series.begin() + series.size() / 2, series.end());
    const double median = series[series.size() / 2];
    smallest = spreads.empty() ? median : std::min(smallest, median);
    lengths.push_back(static_cast<int>(series.size()));
    const Spread s = RobustSpread(&logs);
    spreads.push_back(s);
    sds.push_back(std::sqrt(s.s2));
  }
  j->series = static_cast<int>(spreads.size());
  if (spreads.empty()) return;
  // As the verdict fits it: robustly, the rows the pooled noise does not
  // explain (a noisy tenth) apart, so that they do not inflate the rest's.
  const FamilyPriors priors = FitFamilyPriors(spreads);
  std::sort(sds.begin(), sds.end());
  j->pooled = priors.usual.df > 0 ? std::sqrt(priors.usual.s2) : sds[sds.size() / 2];
  j->priorDf = priors.usual.df;
  j->apart = priors.hypervariableCount;
  if (j->apart > 0) j->apartPooled = std::sqrt(priors.apart.s2);
  j->low = sds[sds.size() / 10];
  j->high = sds[sds.size() * 9 / 10];
  // The typical series' length: the median over the rows.
  std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
  j->nights = lengths[lengths.size() / 2];
  // Rounding to integers moves a figure x by 1 / sqrt(12) / x on the log scale.
  const MeasureKind kind = KindOf(h.Measures(level)[m]);
  if (integral && j->pooled > 0 && kind != MeasureKind::kCount && kind != MeasureKind::kShare) {
    const double under = 1 / (std::sqrt(12.0) * j->pooled);
    if (smallest < under) j->floor = std::ceil(under);
  }
}

}  // namespace

double ModelLimit(MeasureJitter* j, int figures, double q) {
  j->z = UpperQuantile(q / std::max(figures, 1), std::numeric_limits<double>::infinity());
  if (!(j->pooled > 0)) return 0;
  return std::expm1(j->z * j->pooled * std::sqrt(1 + MedianVariance(std::max(j->nights, 1))));
}

std::vector<MeasureJitter> Calibrate(const History& h, double q) {
  std::vector<MeasureJitter> all;
  std::vector<double> changes;
  for (const LevelSpec& spec : Levels()) {
    const size_t rows = h.Rows(spec.level).size();
    for (size_t m = 0; m < h.Measures(spec.level).size(); ++m) {
      changes.clear();
      for (size_t r = 0; r < rows; ++r) {
        for (int n = 1; n < h.nights(); ++n) {
          const NightFigure a = h.Figure(spec.level, r, m, n - 1);
          const NightFigure b = h.Figure(spec.level, r, m, n);
          if (a.kind != NightFigure::Kind::kNumber || b.kind != NightFigure::Kind::kNumber ||
              a.value == 0)
            continue;
          changes.push_back(std::fabs(b.value - a.value) / std::fabs(a.value));
        }
      }
      MeasureJitter j{spec.level, h.Measures(spec.level)[m]};
      NoiseOf(h, spec.level, m, &j);
      j.pairs = static_cast<int>(changes.size());
      j.p95 = Percentile95(&changes);
      all.push_back(std::move(j));
    }
  }
  // The weight of the night's family: every series the default gates (no
  // shares, no dashboard figures), each a figure under the false-alarm
  // control; a step within a test case of time or memory is also pooled in
  // two groups' tests (its test case's, its step's), which weigh the
  // figures they pool.
  int figures = 0;
  for (const MeasureJitter& j : all) {
    if (j.level == Level::kDashBoard || KindOf(j.measure) == MeasureKind::kShare) continue;
    const MeasureKind kind = KindOf(j.measure);
    const bool grouped =
        j.level == Level::kCaseStep && (kind == MeasureKind::kTime || kind == MeasureKind::kMemory);
    figures += j.series * (grouped ? 3 : 1);
  }
  for (MeasureJitter& j : all) {
    j.limit = j.series > 0 ? ModelLimit(&j, figures, q) : j.p95;
    // Rounded up; the small margin keeps 0.15 (15.000000000000002 x 100) at 15.
    j.percent = static_cast<int>(std::ceil(j.limit * 100 - 1e-9));
  }
  return all;
}

namespace {

// The measure as a rule's first word: shell pattern characters escaped.
std::string MeasureWord(const std::string& measure) {
  std::string word;
  for (char c : measure) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') word += '\\';
    word += c;
  }
  return word;
}

// Whether `text` reads back as one rule that names `measure` and sets `limit`.
bool ReadsBack(const std::string& text, const std::string& measure, int limit) {
  ToleranceRule rule;
  std::string error;
  // The parsed tolerance is a fraction, and multiplying it by 100 can land just under the whole
  // percent (0.29 gives 28.999...), hence rounding instead of truncation.
  return ParseToleranceRule(text, 1, &rule, &error) && !rule.measure.empty() &&
         NamesAnyMeasure(rule, {measure}) && rule.tolerance &&
         std::lround(*rule.tolerance * 100) == limit;
}

}  // namespace

std::string SuggestedToleranceFile(const History& h, const std::vector<MeasureJitter>& jitter) {
  std::string out = "# Tolerance rules suggested by vizoduvo-verdict --calibrate from " +
                    std::to_string(h.nights()) + " nights\n";
  // Directory names without line ends, so that none can add a rule.
  if (h.nights() > 0)
    out +=
        "# (\"" + StripControl(h.Dir(0)) + "\" to \"" + StripControl(h.Dir(h.nights() - 1)) + "\")";
  out +=
      ": for each level and measure, the smallest\n"
      "# move that the noise model calls significant for a typical row, exp(z s) - 1\n"
      "# with s the pooled noise and z its bar at the default false alarms (Holm),\n"
      "# rounded up to a whole percent; without rows to model, the 95th percentile of\n"
      "# the relative change between consecutive nights. Shares, ratios and dashboard\n"
      "# figures are gated only by rules that name them: theirs are comments.\n";
  size_t width = 0;
  for (const MeasureJitter& j : jitter) width = std::max(width, MeasureWord(j.measure).size());
  Level level = Level::kCase;
  bool first = true;
  for (const MeasureJitter& j : jitter) {
    if (first || j.level != level) out += "\n# " + LevelTitle(j.level) + "\n";
    first = false;
    level = j.level;
    const std::string word = MeasureWord(j.measure);
    std::string rule = word + std::string(width - std::min(width, word.size()), ' ') + " +" +
                       std::to_string(j.percent) + "% level=" + SpecOf(j.level).name;
    char note[96];
    std::snprintf(note, sizeof note, "  # %d pair%s, 95th percentile %.1f%%", j.pairs,
                  j.pairs == 1 ? "" : "s", j.p95 * 100);
    // The noise model's view of the level and measure, after the rule's comment.
    std::string model;
    if (j.series > 0) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "; noise %.1f%% pooled over %d rows", j.pooled * 100,
                    j.series - j.apart);
      model = buf;
      if (j.apart > 0) {
        std::snprintf(buf, sizeof buf, ", %d noisier row%s apart at %.1f%%", j.apart,
                      j.apart == 1 ? "" : "s", j.apartPooled * 100);
        model += buf;
      }
      std::snprintf(buf, sizeof buf, " (10-90%%: %.1f..%.1f%%)", j.low * 100, j.high * 100);
      model += buf;
      std::snprintf(buf, sizeof buf, ", z %.2f", j.z);
      model += buf;
      if (j.floor > 0) {
        std::snprintf(buf, sizeof buf, "; rounding dominates under %.0f: floor=%.0f", j.floor,
                      j.floor);
        model += buf;
      }
    }
    if (j.pairs == 0) {
      out += "# " + word + " level=" + SpecOf(j.level).name + ": no pairs to measure\n";
    } else if (!ReadsBack(rule, j.measure, j.percent)) {
      out += "# " + rule + note + " (no rule can name this measure)" + model + "\n";
    } else if (j.level == Level::kDashBoard || KindOf(j.measure) == MeasureKind::kShare) {
      out += "# " + rule + note + model + "\n";
    } else {
      out += rule + note + model + "\n";
    }
  }
  return out;
}

}  // namespace verdict
