/*
 * Reads a list of accepted changes, tells from which night on a series is accepted, and writes
 * such a list from a verdict's findings. Parse appends one entry a line, Load feeds it a whole
 * file, and Since looks a series up in those entries, whose order decides between several matches.
 * FirstNightSince turns a night's name into an index of the history. AcceptedChangesText has to
 * write lines that Parse can read back and that Since then matches to the series of the findings.
 */
#include "Accept.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Findings.h"
#include "Format.h"
#include "History.h"
#include "Verdict.h"

namespace verdict {

// Entries are appended, so several texts can add up in one object, and the lines before a faulty
// one stay in it when this returns false.
bool AcceptedChanges::Parse(std::string_view text, std::string* error) {
  int line = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline ends with the text; pos then moves one past the size and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#' || l == "\r") continue;
    const size_t blank = l.find_first_of(" \t");
    Change c;
    c.night.assign(l.substr(0, blank));
    std::string why;
    // The missing blank is tested first because substr(npos) would throw. A line with a night
    // alone leaves why empty and gets the general message.
    if (blank == std::string_view::npos ||
        !ParseToleranceRule(l.substr(blank), line, &c.rule, &why) || c.rule.measure.empty()) {
      *error = "line " + std::to_string(line) + ": " +
               (why.empty() ? "a night, then the measure and keys of the series" : why);
      return false;
    }
    // The rule parser also takes limits and flags. Here a line only picks series, so one with +10%
    // is refused rather than having its limit silently dropped.
    if (c.rule.tolerance || c.rule.floor || c.rule.missingFail || c.rule.newFail ||
        c.rule.higherIsBetter || c.rule.ignore || c.rule.band) {
      *error = "line " + std::to_string(line) + ": names series only (measure, level=, keys)";
      return false;
    }
    changes_.push_back(std::move(c));
  }
  return true;
}

bool AcceptedChanges::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open accepted-changes file \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  // An empty file sets the fail state of text, not of in, so it loads as a list without entries.
  text << in.rdbuf();
  std::string why;
  if (in.bad() || !Parse(text.str(), &why)) {
    *error = path + ": " + (why.empty() ? "cannot be read" : why);
    return false;
  }
  return true;
}

std::optional<std::string> AcceptedChanges::Since(const LevelSpec& spec,
                                                  const std::vector<std::string>& key,
                                                  std::string_view measure) const {
  std::optional<std::string> since;
  const std::string m(measure);
  // The scan goes on after a match so that a later line can override it.
  for (const Change& c : changes_) {
    const ToleranceRule& r = c.rule;
    // A line without level= applies at each level except the dashboard, which has to be named.
    if (r.level ? *r.level != spec.level : spec.level == Level::kDashBoard) continue;
    if (fnmatch(r.measure.c_str(), m.c_str(), 0) != 0) continue;
    bool match = true;
    for (const auto& [column, pattern] : r.keys) {
      size_t i = 0;
      while (i < spec.keyColumns.size() && spec.keyColumns[i] != column) ++i;
      // A pattern for a column this level lacks rules the line out; ignoring it would accept more
      // series than the line names.
      if (i == spec.keyColumns.size() || i >= key.size() ||
          fnmatch(pattern.c_str(), key[i].c_str(), 0) != 0) {
        match = false;
        break;
      }
    }
    if (match) since = c.night;
  }
  return since;
}

AcceptedChanges AcceptedChanges::AsOf(std::string_view night) const {
  AcceptedChanges asOf;
  // Names compare as text: 2026-12-14 is kept for 2026-12-15, but n9 is left out for n10. The
  // entries keep their order, on which Since depends.
  for (const Change& c : changes_)
    if (c.night <= night) asOf.changes_.push_back(c);
  return asOf;
}

int FirstNightSince(const History& hist, std::string_view since) {
  for (int n = 0; n < hist.nights(); ++n) {
    // Only the last part of the path counts: nights/n4/ is compared as n4. The night sought need
    // not exist, as the first name sorting after it will do.
    std::string_view name = hist.Dir(n);
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos)
      name.remove_prefix(slash + 1);
    if (name >= since) return n;
  }
  return hist.nights();
}

namespace {

// A key value as a pattern that matches itself alone.
std::string Literal(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Since calls fnmatch without flags, so a backslash quotes the next character: the value
    // Shell* is written Shell\* and does not match ShellOff.
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string AcceptedChangesText(const Verdict& v, const std::string& night) {
  std::string out =
      "# Accepted changes written by vizoduvo-verdict --write-accept from the findings of\n"
      "# \"" +
      StripControl(v.currentDir) +
      "\": from the night named first on, these series are judged against\n"
      "# their nights since then only. Keep the lines of the changes you accept.\n";
  for (const Finding& f : v.findings) {
    if (f.kind == FindingKind::kNew || f.kind == FindingKind::kGone) continue;
    out += "\n# " + StripControl(FindingText(f)) + "\n";
    std::string keys;
    bool plain = true;
    for (const auto& [column, value] : f.key) {
      // Literal quotes pattern characters only; a blank or line break inside a value would still
      // split the line when it is read back.
      plain = plain && value.find_first_of(" \t\r\n#") == std::string::npos && !value.empty();
      keys += " " + column + "=" + Literal(value);
    }
    // The continue passes over this finding's totals as well as its own lines.
    if (!plain) {
      out += "# (a key holds blanks or is empty: no line can name it)\n";
      continue;
    }
    // A step everywhere or a test case: its rows within test cases and its
    // totals; a row: its own level.
    std::vector<Level> levels;
    // The same keys are written for each level chosen here, so both levels need those columns, or
    // Since would not match the line.
    if (f.kind == FindingKind::kStep && f.level == Level::kCaseStep)
      levels = {Level::kCaseStep, Level::kStep};
    else if (f.kind == FindingKind::kCase)
      levels = {Level::kCaseStep, Level::kCase};
    else
      levels = {f.level};
    // One line for each measure and level: two measures at two levels give four lines.
    for (const FindingMeasure& m : f.measures) {
      if (m.measure.find_first_of(" \t#") != std::string::npos) continue;
      for (Level level : levels)
        out += StripControl(night) + "  " + Literal(m.measure) + "  level=" + SpecOf(level).name +
               keys + "\n";
    }
    // A step's total that went with a row or a test case: its own line, by
    // its step key, or accepting the finding would leave it breaking.
    std::vector<std::string> totals;
    for (size_t b : f.breaches) {
      const Breach& br = v.breaches[b];
      // Breaches at the levels chosen above already have their lines, and one without a measure
      // has no series to name.
      if (!br.measure || std::find(levels.begin(), levels.end(), br.level) != levels.end())
        continue;
      const LevelResult& lr = v.At(br.level);
      const RowResult& row = lr.rows[br.row];
      // Two lookups: br.measure picks an entry of the row, and that entry's measure is the index
      // of the name in the level's list.
      const std::string& measure = lr.measures[row.measures[*br.measure].measure];
      std::string line =
          StripControl(night) + "  " + Literal(measure) + "  level=" + SpecOf(br.level).name;
      bool usable = measure.find_first_of(" \t#") == std::string::npos;
      const std::vector<std::string>& columns = SpecOf(br.level).keyColumns;
      for (size_t i = 0; i < row.key.size() && i < columns.size(); ++i) {
        usable = usable && !row.key[i].empty() &&
                 row.key[i].find_first_of(" \t\r\n#") == std::string::npos;
        line += " " + columns[i] + "=" + Literal(row.key[i]);
      }
      line += "\n";
      // Several breaches may lead to the same line, so the whole text is compared to write it
      // once.
      if (usable && std::find(totals.begin(), totals.end(), line) == totals.end())
        totals.push_back(std::move(line));
    }
    for (const std::string& line : totals) out += line;
  }
  return out;
}

}  // namespace verdict
