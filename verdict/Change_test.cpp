/*
 * Checks the change rules in two tests: one runs a table of figure pairs through JudgeChange, the
 * other switches the flags of one Settings step by step and asks IsGated after each switch. The
 * second test also pins the kind that KindOf gives to some measure names, since the gating of
 * shares depends on it.
 */
#include "Change.h"

#include <gtest/gtest.h>

#include <cmath>

namespace verdict {
namespace {

TEST(Change, Rules) {
  Settings def;  // +10% floor=0, higher is worse
  def.matched = true;
  Settings floor50 = def;
  floor50.floor = 50;
  Settings up = def;
  up.higherIsBetter = true;
  const auto ok = MeasureState::kOk, breach = MeasureState::kBreach, noise = MeasureState::kNoise;
  // NAN stands for "no percentage expected". It equals nothing, itself included, so the loop has
  // to test it with isnan.
  const double none = NAN;  // no percentage
  // The cases point to the Settings above, which must outlive the table. A negative figure is
  // divided by its magnitude: -200 -> -100 is 100 / 200 = +0.5.
  const struct {
    const char* what;
    double ref, cur;
    const Settings* s;
    double change;
    MeasureState state;
  } cases[] = {
      {"within tolerance", 1000, 1100, &def, 0.10, ok},
      {"just over", 1000, 1101, &def, 0.101, breach},
      {"faster", 1000, 500, &def, -0.5, ok},
      {"0 -> 0", 0, 0, &def, 0, ok},
      {"0 -> x breaks floor 0", 0, 1, &def, none, breach},
      {"0 -> negative", 0, -3, &def, none, ok},
      {"x -> 0 is -100%", 40, 0, &def, -1, ok},
      {"under the floor in both runs", 10, 40, &floor50, 3.0, noise},
      {"above the floor in one run", 10, 60, &floor50, 5.0, breach},
      {"0 -> x reaching the floor", 0, 50, &floor50, none, breach},
      {"0 -> x under the floor", 0, 49, &floor50, none, noise},
      {"negative figure rising", -200, -100, &def, 0.5, breach},
      {"negative figure falling", -100, -200, &def, -1.0, ok},
      {"higher is better: drop", 100, 80, &up, -0.2, breach},
      {"higher is better: rise", 100, 200, &up, 1.0, ok},
      {"higher is better: x -> 0", 100, 0, &up, -1, breach},
      {"higher is better: 0 -> x", 0, 5, &up, none, ok},
  };
  for (const auto& c : cases) {
    // Gated is passed as true and no band is given, so kShown cannot come out here and noise can
    // come only from the floor.
    const ChangeOutcome o = JudgeChange(c.ref, c.cur, *c.s, true);
    SCOPED_TRACE(c.what);
    if (std::isnan(c.change)) {
      EXPECT_FALSE(o.change.has_value());
      EXPECT_TRUE(std::isinf(o.badness));
    } else {
      // ASSERT rather than EXPECT: the next line reads the optional, which must hold a value.
      ASSERT_TRUE(o.change.has_value());
      EXPECT_NEAR(*o.change, c.change, 1e-12);
    }
    EXPECT_EQ(o.state, c.state);
  }
}

TEST(Change, SharesAreShownUnlessNamed) {
  Settings s;
  s.matched = true;
  EXPECT_FALSE(IsGated(s, MeasureKind::kShare));
  EXPECT_TRUE(IsGated(s, MeasureKind::kTime));
  s.named = true;
  EXPECT_TRUE(IsGated(s, MeasureKind::kShare));
  // Ignoring wins over naming: `named` is still true from the step before.
  s.ignore = true;
  EXPECT_FALSE(IsGated(s, MeasureKind::kTime));
  EXPECT_FALSE(IsGated(Settings{}, MeasureKind::kTime));  // no rule applies
  EXPECT_EQ(JudgeChange(1, 100, s, false).state, MeasureState::kShown);
  EXPECT_EQ(KindOf("%ELPS"), MeasureKind::kShare);
  EXPECT_EQ(KindOf("ElucidationCPU"), MeasureKind::kShare);
  EXPECT_EQ(KindOf("ElucidationMeasures"), MeasureKind::kCount);
  EXPECT_EQ(KindOf("Steps_ELPS(ms)"), MeasureKind::kTime);
  EXPECT_EQ(KindOf("HeapBytesPEAK"), MeasureKind::kMemory);
  EXPECT_EQ(KindOf("MaxDisk(Bytes)"), MeasureKind::kDisk);
}

}  // namespace
}  // namespace verdict
