// Accepted changes: a deliberate change of level, written down so that the
// series it moved are judged against their nights since that change only.
//
// One change a line: the name of the first night at the new level (a
// history directory's name, such as 2026-12-14, or the current run's), then
// a rule naming the series as a tolerance rule does: a measure name or
// pattern, level=, and key patterns (Category=Geometry Name=Shell*).
//   2026-12-14  ELPS(ms)  level=casestep  Category=Geometry Type=Offset Name=ShellOffset
// "# text" is a comment. For each series the last matching line wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Level.h"
#include "Tolerance.h"

namespace verdict {

class History;
struct Verdict;

class AcceptedChanges {
 public:
  // Adds the lines of an accepted-changes text; false with "line N: why".
  bool Parse(std::string_view text, std::string* error);
  // Reads and parses a file; the error names the file.
  bool Load(const std::string& path, std::string* error);
  // The first night at the new level of a series, if a line accepts it.
  std::optional<std::string> Since(const LevelSpec& spec, const std::vector<std::string>& key,
                                   std::string_view measure) const;
  bool empty() const { return changes_.empty(); }
  // The changes accepted by the night named `night`: the lines whose first
  // night sorts at or before it, as a night of a history is found for them.
  AcceptedChanges AsOf(std::string_view night) const;

 private:
  struct Change {
    std::string night;
    ToleranceRule rule;
  };
  std::vector<Change> changes_;
};

// The first night of `hist`, by directory name, at or after `since` (an
// accepted change's night): hist.nights() when none is.
int FirstNightSince(const History& hist, std::string_view since);

// An accepted-changes text for the findings of `v`, each finding's measures
// one line a measure, from the night `night` (the current run's name) on.
std::string AcceptedChangesText(const Verdict& v, const std::string& night);

}  // namespace verdict
