// What the reports for people show of a verdict, built once from it: the
// console, Markdown, HTML and JUnit writers render the same digest. Its
// indices point into the verdict it was made from.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "Verdict.h"

namespace verdict {

// The breaches of one row: the measures of it that broke, or the row itself
// (a new or gone row that a rule fails).
struct RowBreaches {
  Level level = Level::kCase;
  size_t row = 0;                // into LevelResult::rows
  std::vector<size_t> breaches;  // into Verdict::breaches, in their order
  std::vector<size_t> measures;  // into RowResult::measures: its measure breaches, in that order
  bool rowBreach = false;
  // How many times its limit the worst measure moved (the move over the
  // limit, a limit under 1% counted as 1%); infinite for a row breach.
  double severity = 0;
};

struct LevelDigest {
  // The largest regressions and improvements of gated measures of
  // comparable rows (TopChanges), at most Digest::top each.
  std::vector<RankedChange> regressions, improvements;
  size_t topBreaches = 0;      // breaches among `regressions`
  size_t measureBreaches = 0;  // the level's breaches, by kind
  size_t rowBreaches = 0;
  size_t rowsBroken = 0;  // rows with a breach of either kind
};

// Every breach of the verdict is in exactly one of `measureBreaches` and
// `rowBreaches`, and in exactly one of `rows`.
struct Digest {
  size_t top = 0;
  std::array<LevelDigest, kLevelCount> levels;
  std::vector<size_t> measureBreaches;  // into Verdict::breaches, in their order
  std::vector<size_t> rowBreaches;      // the same, of new and gone rows
  std::vector<RowBreaches> rows;        // the breaches grouped by row, in the order first met
  std::vector<size_t> worstRows;        // `rows`, most severe first (ties in that order)

  const LevelDigest& At(Level level) const { return levels[static_cast<int>(level)]; }
};

// The digest of `verdict` with top lists of `top` rows.
Digest MakeDigest(const Verdict& verdict, size_t top);

}  // namespace verdict
