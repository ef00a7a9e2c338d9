// The change points of every series of the kept nights (each level, row and
// gated measure), and the changes they make once grouped: one step that
// moved in most test cases on one night is one change, a test case whose
// rows moved together is one change, the measures of a row that moved
// together are one change. Outliers (one odd night) are grouped the same
// way and reported apart.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChangePoints.h"
#include "History.h"
#include "Level.h"
#include "Tolerance.h"

namespace verdict {

class AcceptedChanges;

struct ChangeOptions {
  ChangePointSettings detector;
  int threads = 1;  // series are shared among this many threads
  // When set, a change point of a series that an accepted change names, on
  // the change's first night or one night either side, is left out.
  const AcceptedChanges* accepted = nullptr;
};

// A change point or outlier of one series.
struct SeriesPoint {
  Level level;
  size_t row;      // in History::Rows(level)
  size_t measure;  // in History::Measures(level)
  int night;       // the first night of the new level, or the odd night
  SeriesChange change;
};

enum class ChangeScope {
  kStep,  // one step in many test cases
  kCase,  // one test case: its own row and its steps
  kRow,   // one row of a level (step over the run, dashboard, or one step of one test case)
};

struct MeasureMove {
  std::string measure;
  int rows = 0;       // series of the group that moved in this measure
  double change = 0;  // median of their relative changes
  double before = 0;  // medians of their levels before and after
  double after = 0;
};

struct ChangeGroup {
  ChangeKind kind = ChangeKind::kChange;
  ChangeScope scope = ChangeScope::kRow;
  int night = 0;  // the night most of its series changed on (history numbering)
  Level level = Level::kCase;
  std::vector<std::pair<std::string, std::string>> key;  // column, value
  std::vector<MeasureMove> measures;                     // most rows first
  int rows = 0;                                          // rows that moved
  int rowsPresent = 0;                                   // rows the group could cover that night
  // Of the leading measure: medians over the group's series.
  double before = 0, after = 0, change = 0;
  double p = 1;                // median over the group's series
  int nightsSince = 0;         // kept nights at the new level, the change night included
  std::vector<size_t> points;  // indices into ChangeReport::points
};

struct ChangeReport {
  std::shared_ptr<const History> history;  // oldest night first
  ChangePointSettings settings;
  size_t series = 0;                // series judged
  std::vector<SeriesPoint> points;  // by level, row, measure, night
  std::vector<ChangeGroup> groups;  // newest night first; changes before outliers; widest first

  // The night of the last change point of a series, or -1.
  int LastChange(Level level, size_t row, size_t measure) const;
  size_t Count(ChangeKind kind) const;
};

// Finds the change points of every gated measure of every row with enough
// nights, the rules giving each series its minimum relative size and floor,
// and groups them.
ChangeReport FindChanges(std::shared_ptr<const History> history, const ToleranceRules& rules,
                         const ChangeOptions& options);

// Groups the points of `report` into its groups. Exposed for tests.
void GroupChanges(ChangeReport* report);

}  // namespace verdict
