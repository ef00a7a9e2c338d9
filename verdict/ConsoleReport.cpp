/*
 * Renders a verdict as aligned, optionally coloured text for a terminal. The overload that takes
 * options builds a digest and hands it to the other, which writes the sections in a fixed order,
 * from the heading to the closing verdict line. Counts, means and dashboard figures are read from
 * the verdict itself, while the top lists and breach tables follow the digest's indices back into
 * it, so the two must belong together. Sections with columns fill an AlignedTable first and print
 * it afterwards, since no width is known before the last row is in.
 */
#include "ConsoleReport.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ChangeReports.h"
#include "Digest.h"
#include "Format.h"
#include "History.h"

namespace verdict {

namespace {

// Limit handed to Ellipsize for row keys in the breach, top list and row breach tables; one very
// long key would otherwise widen its column for the whole table.
constexpr size_t kKeyWidth = 60;
constexpr size_t kBreachLines = 100;  // breaches listed with their bands
constexpr size_t kFindingLines = 20;  // findings listed

struct Colours {
  const char* red = "";
  const char* green = "";
  const char* bold = "";
  const char* reset = "";
};

// A table printed with its columns aligned; `right` marks right-aligned columns.
class AlignedTable {
 public:
  // The length of `right` fixes the number of columns: Print neither measures nor prints a cell
  // beyond it, so an optional column needs its entry here too.
  explicit AlignedTable(std::vector<bool> right) : right_(std::move(right)) {}
  // Cells are stripped here, before a width is measured, so an escape sequence inside a cell would
  // not survive; that is why the colour is a separate argument. Only its pointer is kept, so it
  // must outlive the table. The callers pass string literals.
  void Add(std::vector<std::string> cells, const char* colour = "") {
    for (std::string& c : cells) c = StripControl(c);
    rows_.push_back({std::move(cells), colour});
  }
  void Print(std::ostream& out, const char* reset, const std::string& indent = "  ") const {
    std::vector<size_t> width(right_.size(), 0);
    for (const Row& r : rows_)
      for (size_t i = 0; i < r.cells.size() && i < width.size(); ++i)
        width[i] = std::max(width[i], DisplayWidth(r.cells[i]));
    for (const Row& r : rows_) {
      std::string line = indent;
      for (size_t i = 0; i < r.cells.size() && i < width.size(); ++i) {
        // The first pass took the maximum over the same cells, so this unsigned subtraction can't
        // go below zero: in a column 8 wide, a cell of width 3 gets 5 blanks.
        const std::string pad(width[i] - DisplayWidth(r.cells[i]), ' ');
        if (i) line += "  ";
        line += right_[i] ? pad + r.cells[i] : r.cells[i] + (i + 1 < r.cells.size() ? pad : "");
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // The colour wraps the finished line, so its codes never enter the width calculation, and a
      // row without colour gets no stray reset code.
      if (*r.colour)
        out << r.colour << line << reset << '\n';
      else
        out << line << '\n';
    }
  }

 private:
  struct Row {
    std::vector<std::string> cells;
    const char* colour;
  };
  std::vector<bool> right_;
  std::vector<Row> rows_;
};

const char* KindName(MeasureKind k) { return k == MeasureKind::kTime ? "time" : "memory"; }

// The findings, worst first: the digest's lead.
void WriteFindings(const Verdict& v, const Colours& c, std::ostream& out) {
  if (v.findings.empty()) return;
  out << c.bold << "Findings" << c.reset << " (" << v.findings.size()
      << (v.findings.size() == 1 ? " cause of " : " causes of ") << v.breaches.size()
      << (v.breaches.size() == 1 ? " breach" : " breaches") << ", worst first)\n";
  AlignedTable t({true, true, false, false});
  for (size_t i = 0; i < v.findings.size() && i < kFindingLines; ++i) {
    const Finding& f = v.findings[i];
    char score[32];
    std::snprintf(score, sizeof score, "%.1f", f.score);
    std::string text = FindingText(f);
    // `first` is an index into the nights, and one at or past their number stands for tonight and
    // must not reach NightName. With 20 nights, 17 gives a night's name and 20 gives "tonight".
    if (f.continues)
      text += ", since " +
              (f.continues->first < v.Nights() ? NightName(*v.history, f.continues->first)
                                               : std::string("tonight")) +
              " (" + std::to_string(f.continues->second) + " nights)";
    t.Add({std::to_string(i + 1) + ".", score, FindingKindName(f.kind), text}, c.red);
  }
  t.Print(out, c.reset);
  if (v.findings.size() > kFindingLines)
    out << "  and " << v.findings.size() - kFindingLines << " more: all of them are in --json\n";
  out << '\n';
}

// Whether a breach continues a change: "since night-18, 3 nights", or "new";
// "(level since night-07)" tells that the reference begins at a change point.
std::string SinceText(const Verdict& v, const MeasureResult& m) {
  // Without a band nothing is known about the nights, so the cell stays empty; "new" is for a
  // breach that has a band but continues no change.
  if (!m.band) return "";
  std::string s = "new";
  if (const auto& c = m.band->continues) {
    const std::string night =
        c->night < v.Nights() ? StripControl(NightName(*v.history, c->night)) : "tonight";
    s = "since " + night + ", " + std::to_string(c->nights) + " nights";
  }
  // A `from` of 0 means that the reference starts at the first night, so only a later start is
  // worth a note.
  if (m.band->from > 0)
    s += " (level since " + StripControl(NightName(*v.history, m.band->from)) + ")";
  return s;
}

// Against earlier nights: every measure breach with the nights' figures.
void WriteBreachBands(const Verdict& v, const Digest& d, const Colours& c, std::ostream& out) {
  // Eleven alignments for ten fixed columns and the optional "since"; with change points off, the
  // last entry has no cell and prints nothing.
  AlignedTable t({false, false, false, true, true, true, true, false, true, false, false});
  std::vector<std::string> head = {"level",  "key", "measure", "current", "change",
                                   "median", "MAD", "range",   "nights",  "band"};
  if (v.changePoints) head.push_back("since");
  t.Add(head);
  const size_t listed = std::min(d.measureBreaches.size(), kBreachLines);
  for (size_t i = 0; i < listed; ++i) {
    // measureBreaches holds only breaches that have a measure, which makes the dereference of
    // b.measure below valid. Breaches of new and gone rows have none and are printed in their own
    // table near the end of the report.
    const Breach& b = v.breaches[d.measureBreaches[i]];
    const LevelResult& l = v.At(b.level);
    const RowResult& row = l.rows[b.row];
    const MeasureResult& m = row.measures[*b.measure];
    // A dash marks a figure that can't be given. The MAD needs at least kMinBandNights nights,
    // while the range and the count are shown for whatever nights the band has.
    std::string mad = "-", range = "-", nights = "-";
    if (m.band) {
      const SeriesStats& s = m.band->stats;
      if (s.nights >= kMinBandNights) mad = FormatNumber(s.mad);
      range = FormatNumber(s.min) + ".." + FormatNumber(s.max);
      nights = std::to_string(s.nights);
    }
    std::vector<std::string> cells = {SpecOf(b.level).name,
                                      Ellipsize(StripControl(KeyText(row)), kKeyWidth),
                                      l.measures[m.measure],
                                      FormatSide(m, true),
                                      FormatChange(m),
                                      FormatSide(m, false),
                                      mad,
                                      range,
                                      nights,
                                      m.band ? BandStateName(m.band->state) : ""};
    if (v.changePoints) cells.push_back(SinceText(v, m));
    t.Add(cells, c.red);
  }
  // The table already holds its heading row here, so this return keeps a lone heading from being
  // printed.
  if (!listed) return;
  out << "Breaches and the nights' figures (median, MAD, range, nights with a figure)\n";
  t.Print(out, c.reset);
  if (d.measureBreaches.size() > listed)
    out << "  and " << d.measureBreaches.size() - listed
        << " more: all of them are in --json and --csv\n";
  out << '\n';
}

}  // namespace

void WriteConsoleReport(const Verdict& v, const ConsoleOptions& o, std::ostream& out) {
  WriteConsoleReport(v, MakeDigest(v, o.top), o.colour, out);
}

void WriteConsoleReport(const Verdict& v, const Digest& d, bool colour, std::ostream& out) {
  Colours c;
  if (colour) c = {"\x1b[31m", "\x1b[32m", "\x1b[1m", "\x1b[0m"};
  out << c.bold << "Verdict" << c.reset << ": current \"" << StripControl(v.currentDir);
  if (v.Banded()) {
    out << "\" against the median of " << v.Nights() << " nights, \""
        << StripControl(v.history->Dir(0)) << "\" to \"" << StripControl(v.referenceDir) << "\"\n";
  } else {
    out << "\" against reference \"" << StripControl(v.referenceDir) << "\"\n";
  }
  out << "Rules: " << StripControl(RulesText(v)) << "\n";
  out << "Noise: " << NoiseText(v) << "\n\n";
  WriteFindings(v, c, out);

  AlignedTable counts({false, true, true, true, true, false});
  counts.Add({"Rows", "comparable", "new", "gone", "breaches", ""});
  for (const LevelResult& l : v.levels) {
    if (l.level == Level::kDashBoard) continue;
    std::string note;
    if (l.keylessCurrent || l.keylessReference)
      note = "lines without a test case: " + std::to_string(l.keylessCurrent) + " current, " +
             std::to_string(l.keylessReference) + " reference";
    counts.Add({LevelTitle(l.level), std::to_string(l.comparable), std::to_string(l.added),
                std::to_string(l.gone), std::to_string(l.breaches), note},
               l.breaches ? c.red : "");
  }
  counts.Print(out, c.reset, "");
  const LevelResult& caseLevel = v.At(Level::kCase);
  if (!v.At(Level::kStep).rows.empty() && (caseLevel.added || caseLevel.gone))
    out << "Step totals compare the test cases of both runs; what the " << caseLevel.added
        << " new and " << caseLevel.gone << " gone add is apart (--json: new_cases, gone_cases)\n";
  out << '\n';

  out << (v.Banded() ? "Geometric mean of current/median (rows positive in both)\n"
                     : "Geometric mean of current/reference (rows positive in both runs)\n");
  AlignedTable means({false, false, false, true, true});
  for (const LevelResult& l : v.levels) {
    for (const GeometricMean& g : l.geometricMeans) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.4f", g.ratio);
      means.Add({SpecOf(l.level).name, g.measure, KindName(g.kind), ratio,
                 std::to_string(g.rows) + (g.rows == 1 ? " row" : " rows")});
    }
  }
  means.Print(out, c.reset);
  out << '\n';

  const LevelResult& dash = v.At(Level::kDashBoard);
  if (!dash.rows.empty()) {
    out << "Dashboard\n";
    AlignedTable t({false, true, true, true, false});
    t.Add({"figure", ReferenceLabel(v), "current", "change", ""});
    std::vector<const MeasureResult*> texts;  // dates and ages: below the table
    // Only the first row is read: the dashboard's figures are the measures of one row.
    for (const MeasureResult& m : dash.rows[0].measures) {
      // Texts would widen the numeric columns, so they are set aside and printed as sentences. The
      // pointers refer into the verdict, which stays unchanged meanwhile.
      if (m.outcome.state == MeasureState::kText) {
        texts.push_back(&m);
        continue;
      }
      const bool breach = m.outcome.state == MeasureState::kBreach;
      t.Add({dash.measures[m.measure], FormatSide(m, false), FormatSide(m, true), FormatChange(m),
             breach ? "BREACH" : ""},
            breach ? c.red : "");
    }
    t.Print(out, c.reset);
    for (const MeasureResult* m : texts) {
      out << "  " << StripControl(dash.measures[m->measure]) << ": reference \""
          << StripControl(FormatSide(*m, false)) << "\", current \""
          << StripControl(FormatSide(*m, true)) << "\"\n";
    }
    out << '\n';
  }

  for (const LevelResult& l : v.levels) {
    // A digest made with a top of 0 has empty lists, which would otherwise print as "none", as if
    // nothing had moved.
    if (l.level == Level::kDashBoard || d.top == 0) continue;
    for (bool worse : {true, false}) {
      const LevelDigest& ld = d.At(l.level);
      const std::vector<RankedChange>& top = worse ? ld.regressions : ld.improvements;
      out << "Top " << d.top << (worse ? " regressions" : " improvements") << ": "
          << LevelTitle(l.level) << (top.empty() ? ": none\n" : "\n");
      if (top.empty()) continue;
      AlignedTable t({false, false, false, true, true, true, false});
      std::vector<std::string> head = {"",        "key",   "measure", ReferenceLabel(v),
                                       "current", "change"};
      if (v.Banded()) head.push_back("noise band");
      t.Add(std::move(head));
      for (const RankedChange& rc : top) {
        const RowResult& row = l.rows[rc.row];
        // Two different indices meet here: rc.measure is a place in the row's own measures, while
        // m.measure is a place in the level's list of measure names.
        const MeasureResult& m = row.measures[rc.measure];
        const bool breach = m.outcome.state == MeasureState::kBreach;
        std::vector<std::string> cells = {
            breach ? "BREACH" : "", Ellipsize(StripControl(KeyText(row)), kKeyWidth),
            l.measures[m.measure],  FormatSide(m, false),
            FormatSide(m, true),    FormatChange(m)};
        if (v.Banded()) cells.push_back(FormatBand(m));
        // A breach is red in either list; other rows are plain among the regressions and green
        // among the improvements.
        t.Add(std::move(cells), breach ? c.red : (worse ? "" : c.green));
      }
      t.Print(out, c.reset);
    }
    out << '\n';
  }

  if (v.Banded()) WriteBreachBands(v, d, c, out);

  // New and gone rows that a rule fails are not in the top lists.
  AlignedTable rowBreaches({false, false, false, false});
  for (size_t i : d.rowBreaches) {
    const Breach& b = v.breaches[i];
    const RowResult& row = v.At(b.level).rows[b.row];
    rowBreaches.Add(
        {"BREACH", SpecOf(b.level).name, Ellipsize(StripControl(KeyText(row)), kKeyWidth),
         row.status == RowStatus::kNew
             ? "new (new=fail, line " + std::to_string(row.ruleLine) + ")"
             : "gone (missing=fail, line " + std::to_string(row.ruleLine) + ")"},
        c.red);
  }
  if (!d.rowBreaches.empty()) {
    out << "Rows that break a rule by being new or gone\n";
    rowBreaches.Print(out, c.reset);
    out << '\n';
  }
  // The colour follows ExitStatus, so the closing line is green exactly when that status is 0.
  out << (v.ExitStatus() == 0 ? c.green : c.red) << c.bold << "Verdict: " << VerdictLine(v)
      << c.reset << '\n';
}

}  // namespace verdict
