/*
 * Parses tolerance rules, one per line, and resolves them into the settings for one figure. Load
 * reads a file and passes it to Parse, which appends each rule to rules_ behind the built-in
 * default from the constructor. Resolve walks that list in order and lets later matching rules
 * override earlier ones field by field, so the order of lines, and of Parse calls, decides the
 * result.
 */
#include "Tolerance.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "InputFile.h"

namespace verdict {

namespace {

// The carriage return counts as blank, so files with CRLF line ends leave none on the last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words are views into `text`, which must outlive them.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The whole string must be a finite number; from_chars takes no plus sign, so callers strip one
// first.
bool ParseNonNegative(std::string_view s, double* value) {
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(*value) && *value >= 0;
}

// With no flags, fnmatch compares the whole value, case included, and a * also matches slashes.
bool Matches(const std::string& pattern, const std::string& value) {
  return fnmatch(pattern.c_str(), value.c_str(), 0) == 0;
}

// Refuses a setting repeated within one rule; an optional left empty means the rule says nothing
// about it, which Resolve relies on.
template <typename T>
bool SetOnce(std::optional<T>* slot, T value, std::string_view name, std::string* error) {
  if (slot->has_value()) {
    *error = std::string(name) + " is given twice";
    return false;
  }
  *slot = value;
  return true;
}

bool ParseFailOk(std::string_view value, bool* fail) {
  if (value == "fail")
    *fail = true;
  else if (value == "ok")
    *fail = false;
  else
    return false;
  return true;
}

}  // namespace

// Returns true with an empty measure for a blank or comment line, so callers must test the measure
// before keeping the rule. On false the rule may be partly filled.
bool ParseToleranceRule(std::string_view text, int line, ToleranceRule* rule, std::string* error) {
  *rule = ToleranceRule{};
  rule->line = line;
  std::vector<std::string_view> words = Words(text);
  // A '#' word after the measure, or "#" alone, begins a comment.
  for (size_t i = 0; i < words.size(); ++i) {
    // A first word such as "#Errors" is a measure name, while "##" opens a comment there. The size
    // test comes before the look at the second character, which a lone "#" lacks.
    if (words[i].starts_with('#') && (i > 0 || words[i].size() == 1 || words[i][1] == '#')) {
      words.resize(i);
      break;
    }
  }
  if (words.empty()) return true;  // blank or comment
  {
    std::string joined;
    for (std::string_view w : words) joined += (joined.empty() ? "" : " ") + std::string(w);
    rule->text = joined;
  }
  const std::string_view measure = words[0];
  // Catches a line whose measure was forgotten, such as "+10% floor=5", whose first word would
  // otherwise become the measure.
  if (measure.find('=') != std::string_view::npos || measure.starts_with('+') ||
      measure.ends_with('%') || measure == "ignore") {
    *error = "a rule begins with a measure name or *, not \"" + std::string(measure) + "\"";
    return false;
  }
  rule->measure.assign(measure);
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    // The test for '=' leaves a word like TestCases=50% to the settings below.
    if (w.starts_with('+') || (w.ends_with('%') && w.find('=') == std::string_view::npos)) {
      double pct = 0;
      std::string_view body = w;
      if (body.starts_with('+')) body.remove_prefix(1);
      if (!body.ends_with('%') || !ParseNonNegative(body.substr(0, body.size() - 1), &pct)) {
        *error = "bad tolerance \"" + std::string(w) + "\" (write it as +10%)";
        return false;
      }
      // Stored as a fraction: "+50%" and "50%" both give 0.5.
      if (!SetOnce(&rule->tolerance, pct / 100.0, "the tolerance", error)) return false;
      continue;
    }
    if (w == "ignore") {
      if (!SetOnce(&rule->ignore, true, "ignore", error)) return false;
      continue;
    }
    // Only the first '=' separates, so a value may contain more of them.
    const size_t eq = w.find('=');
    if (eq == std::string_view::npos) {
      *error = "unknown word \"" + std::string(w) + "\"";
      return false;
    }
    const std::string_view name = w.substr(0, eq);
    const std::string_view value = w.substr(eq + 1);
    if (value.empty()) {
      *error = std::string(name) + "= needs a value";
      return false;
    }
    if (name == "floor") {
      double f = 0;
      if (!ParseNonNegative(value, &f)) {
        *error = "bad floor \"" + std::string(value) + "\" (a number, 0 or more)";
        return false;
      }
      if (!SetOnce(&rule->floor, f, "floor", error)) return false;
    } else if (name == "level") {
      Level level;
      if (!ParseLevel(value, &level)) {
        *error = "bad level \"" + std::string(value) + "\" (case, step, casestep or dashboard)";
        return false;
      }
      if (!SetOnce(&rule->level, level, "level", error)) return false;
    } else if (name == "missing" || name == "new") {
      bool fail = false;
      if (!ParseFailOk(value, &fail)) {
        *error = std::string(name) + "= takes fail or ok, not \"" + std::string(value) + "\"";
        return false;
      }
      if (!SetOnce(name == "missing" ? &rule->missingFail : &rule->newFail, fail, name, error))
        return false;
    } else if (name == "direction") {
      if (value != "up" && value != "down") {
        *error = "direction= takes up or down, not \"" + std::string(value) + "\"";
        return false;
      }
      if (!SetOnce(&rule->higherIsBetter, value == "up", "direction", error)) return false;
    } else if (name == "band") {
      if (value != "on" && value != "off") {
        *error = "band= takes on or off, not \"" + std::string(value) + "\"";
        return false;
      }
      if (!SetOnce(&rule->band, value == "on", "band", error)) return false;
    } else if (std::find(RuleKeyColumns().begin(), RuleKeyColumns().end(), name) !=
               RuleKeyColumns().end()) {
      // Keys are a list rather than optionals, so SetOnce can't guard them and duplicates are
      // looked for here.
      for (const auto& k : rule->keys) {
        if (k.first == name) {
          *error = std::string(name) + " is given twice";
          return false;
        }
      }
      rule->keys.emplace_back(std::string(name), std::string(value));
    } else {
      *error = "unknown setting \"" + std::string(name) + "\"";
      return false;
    }
  }
  // Checked after the loop because level= may stand before or after the key columns.
  if (rule->level == Level::kDashBoard && !rule->keys.empty()) {
    *error = "dashboard figures have no key columns";
    return false;
  }
  return true;
}

bool NamesAnyMeasure(const ToleranceRule& rule, const std::vector<std::string>& measures) {
  for (const std::string& m : measures)
    if (Matches(rule.measure, m)) return true;
  return false;
}

ToleranceRules::ToleranceRules() {
  ToleranceRule def;
  def.line = 0;
  def.text = "* +10% floor=0";
  def.measure = "*";
  def.tolerance = 0.10;
  def.floor = 0;
  rules_.push_back(def);
}

// Adds to the rules already held and stops at the first bad line; the rules of the lines before it
// stay in the list.
bool ToleranceRules::Parse(std::string_view text, std::string* error) {
  int line = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view lineText = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    ToleranceRule rule;
    std::string why;
    if (!ParseToleranceRule(lineText, line, &rule, &why)) {
      *error = "line " + std::to_string(line) + ": " + why;
      return false;
    }
    if (!rule.measure.empty()) rules_.push_back(std::move(rule));
  }
  return true;
}

bool ToleranceRules::Load(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadInputFile(path, "tolerance file ", &text, error)) return false;
  std::string why;
  if (!Parse(text, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

// `key` must hold one value for each of spec.keyColumns, in the same order. Settings merge by
// field: after the default, "Elapsed_ms +50%" and then "Elapsed_ms floor=5" give a tolerance of
// 0.5 and a floor of 5.
Settings ToleranceRules::Resolve(const LevelSpec& spec, const std::vector<std::string>& key,
                                 std::string_view measure) const {
  Settings s;
  const std::string m(measure);
  for (const ToleranceRule& r : rules_) {
    // A rule without a level applies to every level but the dashboard, which needs
    // level=dashboard.
    if (r.level ? *r.level != spec.level : spec.level == Level::kDashBoard) continue;
    if (!Matches(r.measure, m)) continue;
    bool keysMatch = true;
    for (const auto& [column, pattern] : r.keys) {
      const auto it = std::find(spec.keyColumns.begin(), spec.keyColumns.end(), column);
      // A rule on a column this level lacks doesn't apply; testing that first also keeps the index
      // into `key` within range.
      if (it == spec.keyColumns.end() ||
          !Matches(pattern, key[static_cast<size_t>(it - spec.keyColumns.begin())])) {
        keysMatch = false;
        break;
      }
    }
    if (!keysMatch) continue;
    s.matched = true;
    // Ends as the line of the last matching rule, even if an earlier one supplied the tolerance.
    s.line = r.line;
    // Once set it stays set; a pattern such as "Elapsed*" counts as naming the measure, only a
    // bare * doesn't.
    if (r.measure != "*") s.named = true;
    if (r.tolerance) {
      s.tolerance = *r.tolerance;
      s.ignore = false;  // a later tolerance gates the measure again
    }
    if (r.floor) s.floor = *r.floor;
    if (r.missingFail) s.missingFail = *r.missingFail;
    if (r.newFail) s.newFail = *r.newFail;
    if (r.higherIsBetter) s.higherIsBetter = *r.higherIsBetter;
    // Must follow the tolerance step, which clears ignore: a rule giving both "+10%" and "ignore"
    // ends up ignored.
    if (r.ignore) s.ignore = *r.ignore;
    if (r.band) s.band = *r.band;
  }
  return s;
}

}  // namespace verdict
