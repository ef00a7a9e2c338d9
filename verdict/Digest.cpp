/*
 * Condenses a verdict into the index lists that the report writers share. The top lists are taken
 * per level first; one pass over the breaches then splits them by kind, groups them by row and
 * rates each row, and the last step ranks those rows.
 */
#include "Digest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace verdict {

Digest MakeDigest(const Verdict& v, size_t top) {
  Digest d;
  d.top = top;
  for (const LevelResult& l : v.levels) {
    LevelDigest& ld = d.levels[static_cast<int>(l.level)];
    ld.regressions = TopChanges(l, top, true);
    ld.improvements = TopChanges(l, top, false);
    for (const RankedChange& rc : ld.regressions)
      if (l.rows[rc.row].measures[rc.measure].outcome.state == MeasureState::kBreach)
        ++ld.topBreaches;
  }

  // Rows of each level -> their place in `rows`.
  std::array<std::vector<size_t>, kLevelCount> at;
  // SIZE_MAX marks a row without a breach so far; its first breach appends an entry to d.rows and
  // stores the place here.
  for (const LevelResult& l : v.levels)
    at[static_cast<int>(l.level)].assign(l.rows.size(), SIZE_MAX);
  for (size_t i = 0; i < v.breaches.size(); ++i) {
    const Breach& b = v.breaches[i];
    LevelDigest& ld = d.levels[static_cast<int>(b.level)];
    size_t& place = at[static_cast<int>(b.level)][b.row];
    if (place == SIZE_MAX) {
      place = d.rows.size();
      d.rows.push_back({b.level, b.row, {}, {}, false, 0});
      ++ld.rowsBroken;
    }
    RowBreaches& rb = d.rows[place];
    rb.breaches.push_back(i);
    if (!b.measure) {
      d.rowBreaches.push_back(i);
      ++ld.rowBreaches;
      rb.rowBreach = true;
      rb.severity = std::numeric_limits<double>::infinity();
      continue;
    }
    d.measureBreaches.push_back(i);
    ++ld.measureBreaches;
    rb.measures.push_back(*b.measure);
    const MeasureResult& m = v.At(b.level).rows[b.row].measures[*b.measure];
    // With a limit of 10%, a move of 100% gives 1.0 / 0.1 = 10. The floor also keeps a limit of 0
    // from dividing by zero, and a NaN leaves the severity as it was.
    const double over = m.outcome.badness / std::max(m.tolerance, 0.01);
    if (!std::isnan(over)) rb.severity = std::max(rb.severity, over);
  }
  d.worstRows.resize(d.rows.size());
  for (size_t i = 0; i < d.rows.size(); ++i) d.worstRows[i] = i;
  std::stable_sort(d.worstRows.begin(), d.worstRows.end(),
                   [&](size_t a, size_t b) { return d.rows[a].severity > d.rows[b].severity; });
  return d;
}

}  // namespace verdict
