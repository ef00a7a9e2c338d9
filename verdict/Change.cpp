/*
 * Scores the move between two figures as a signed badness, then picks a state from the first test
 * that applies: gating, floor, noise, tolerance.
 */
#include "Change.h"

#include <cmath>
#include <limits>

namespace verdict {

const char* StateName(MeasureState state) {
  switch (state) {
    case MeasureState::kOk:
      return "ok";
    case MeasureState::kBreach:
      return "breach";
    case MeasureState::kNoise:
      return "noise";
    case MeasureState::kShown:
      return "shown";
    case MeasureState::kText:
      return "text";
  }
  return "?";
}

bool IsGated(const Settings& settings, MeasureKind kind) {
  return settings.matched && !settings.ignore && (kind != MeasureKind::kShare || settings.named);
}

ChangeOutcome JudgeChange(double reference, double current, const Settings& settings, bool gated,
                          bool withinNoise) {
  ChangeOutcome out;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (reference == 0) {
    if (current == 0) {
      out.change = 0.0;
      out.badness = 0;
    } else {
      // Infinity exceeds any finite tolerance, so a rise from 0 can breach although it has no
      // percentage.
      out.badness = current > 0 ? kInf : -kInf;
    }
  } else {
    // Divided by the magnitude so that a rise is positive for negative
    // figures too (WorkingSetDelta may be below 0).
    out.change = (current - reference) / std::fabs(reference);
    out.badness = *out.change;
  }
  // Must precede the tolerance test: 200 -> 150 gives -0.25, which becomes 0.25 here and breaches
  // a tolerance of 0.2.
  if (settings.higherIsBetter) out.badness = -out.badness;
  if (!gated) {
    // Tested first, so an ungated figure stays shown even under the floor.
    out.state = MeasureState::kShown;
  } else if (std::fabs(reference) < settings.floor && std::fabs(current) < settings.floor) {
    out.state = MeasureState::kNoise;
  } else if (withinNoise) {
    // The 1e-12 keeps rounding in the division from breaching a change that equals the tolerance.
    out.state = MeasureState::kNoise;
  } else if (out.badness > settings.tolerance + 1e-12) {
    out.state = MeasureState::kBreach;
  }
  return out;
}

}  // namespace verdict
