// The change rules: how one measure of one row compares between two runs.
#pragma once

#include <optional>

#include "Tolerance.h"

namespace verdict {

enum class MeasureState {
  kOk,      // within its tolerance
  kBreach,  // worse than its tolerance allows
  kNoise,   // under the floor in both runs, or inside the nights' noise band
  kShown,   // not gated: a share or ratio no rule names, an ignored measure, a dashboard figure
  kText,    // a cell that holds no number: not compared
};
const char* StateName(MeasureState state);  // "ok", "breach", "noise", "shown", "text"

struct ChangeOutcome {
  // (current - reference) / |reference|; none when the reference is 0 and the
  // current figure is not ("new": no percentage). 0 -> 0 is 0, x -> 0 is -1.
  std::optional<double> change;
  // The change oriented so that positive is worse (negated for direction=up);
  // +/-infinity for 0 -> x. Ranks regressions and improvements.
  double badness = 0;
  MeasureState state = MeasureState::kOk;
};

// `gated`: some rule gates this measure (see IsGated). Empty or absent figures
// are passed as 0. `withinNoise`: the noise model finds the move no larger
// than chance explains (see Noise.h); it is noise, whatever its size: only a
// significant change that goes beyond the tolerance breaks.
ChangeOutcome JudgeChange(double reference, double current, const Settings& settings, bool gated,
                          bool withinNoise = false);

// Whether the settings gate a measure of this kind: a rule applies, it is not
// ignored, and a share or ratio is gated only when a rule names it.
bool IsGated(const Settings& settings, MeasureKind kind);

}  // namespace verdict
