// Tolerance rules: which change of which measure breaks the verdict.
//
// One rule a line: a measure name or shell-style pattern (or "*"), then any of
//   +10%              allowed relative worsening
//   floor=50          noise when the figure is under 50 (in magnitude) in both runs
//   level=case|step|casestep|dashboard
//   Category=Boolean  key pattern (shell-style) on a key column of the level
//   missing=fail|ok   a row only in the reference run breaks
//   new=fail|ok       a row only in the current run breaks
//   direction=up|down up: higher is better
//   ignore            the measure is shown, not gated (until a later rule
//                     that matches gives it a tolerance)
//   band=off|on       off: against earlier nights, the limit alone gates,
//                     not the nights' noise band
// "# text" is a comment (a '#' that begins a word and is followed by a blank or
// the line end, or any '#' word after the measure); "#Errors" names a measure.
// For each row and measure the last matching rule wins, setting by setting,
// over the default rule "* +10% floor=0". A rule without level= applies to
// case, step and casestep rows; dashboard figures are gated only by rules
// that say level=dashboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Level.h"

namespace verdict {

struct ToleranceRule {
  int line = 0;  // 0: the default rule
  std::string text;
  std::string measure;  // pattern
  std::optional<Level> level;
  std::vector<std::pair<std::string, std::string>> keys;  // column, pattern
  std::optional<double> tolerance;                        // 0.10 for +10%
  std::optional<double> floor;
  std::optional<bool> missingFail;
  std::optional<bool> newFail;
  std::optional<bool> higherIsBetter;
  std::optional<bool> ignore;
  std::optional<bool> band;
};

// What the matching rules say for one row and measure.
struct Settings {
  double tolerance = 0.10;
  double floor = 0;
  bool missingFail = false;
  bool newFail = false;
  bool higherIsBetter = false;
  bool ignore = false;
  bool band = true;      // a change inside the nights' noise band is noise
  bool matched = false;  // some rule applies
  bool named = false;    // a rule other than "*" applies (gates shares and ratios)
  int line = 0;          // the last matching rule
};

class ToleranceRules {
 public:
  // The default rule alone.
  ToleranceRules();

  // Adds the rules of a tolerance file's text after those already held.
  // Returns false with "line N: why" in `error` at the first malformed rule.
  bool Parse(std::string_view text, std::string* error);
  // Reads and parses a file; the error names the file.
  bool Load(const std::string& path, std::string* error);

  // `key` holds the row's values for `spec.keyColumns`.
  Settings Resolve(const LevelSpec& spec, const std::vector<std::string>& key,
                   std::string_view measure) const;

  const std::vector<ToleranceRule>& rules() const { return rules_; }

 private:
  std::vector<ToleranceRule> rules_;
};

// Whether a rule's measure pattern matches one of `measures`: a rule that
// names no measure of either run is most likely a typing error.
bool NamesAnyMeasure(const ToleranceRule& rule, const std::vector<std::string>& measures);

// Parses one rule; false with the reason in `error`. Exposed for tests.
bool ParseToleranceRule(std::string_view text, int line, ToleranceRule* rule, std::string* error);

}  // namespace verdict
