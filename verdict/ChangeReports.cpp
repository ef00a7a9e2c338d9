/*
 * Turns a finished ChangeReport into text for five outputs: console, JSON, CSV, Markdown and HTML.
 * Console, Markdown and HTML build their wording from the same small helpers for heading, subject,
 * measures and extent, so a group reads alike in all three, while JSON and CSV write the figures
 * as separate fields. Groups are written in the order the report holds them; nothing is sorted
 * here. Group points are indexes into the report's points, and those lead on to rows and measures
 * of the history, so the history must be set and must match the report. For HTML, one
 * representative series per group is drawn as an inline SVG.
 */
#include "ChangeReports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CsvReport.h"
#include "Format.h"
#include "HtmlReport.h"
#include "TrendSvg.h"

namespace verdict {

namespace {

// An infinite change has no percentage, so its sign picks a word instead. A finite fraction is
// scaled and always signed: 0.102 gives "+10.2%".
std::string Percent(double change) {
  if (std::isinf(change)) return change > 0 ? "new" : "gone";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.1f%%", change * 100);
  return buf;
}

// Two significant digits keep tiny values readable: 0.0000123 gives "1.2e-05", where a fixed
// number of decimals would show zero.
std::string PValue(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2g", p);
  return buf;
}

std::string KeyOf(const ChangeGroup& g) {
  std::string s;
  for (const auto& [column, value] : g.key) {
    // An empty value is written as "-", so each value adds at least one character. That keeps its
    // place in the key visible and lets a non-empty string stand for "not the first value".
    if (!s.empty()) s += " | ";
    s += value.empty() ? "-" : value;
  }
  return StripControl(s);
}

// These words go into the JSON and CSV output, so changing one changes what readers of those
// formats must match.
const char* ScopeName(ChangeScope scope) {
  switch (scope) {
    case ChangeScope::kStep:
      return "step";
    case ChangeScope::kCase:
      return "case";
    case ChangeScope::kRow:
      break;
  }
  return "row";
}

// "step Geometry | Offset | ShellOffset", "test case FwGeom.tst | TC_1 | ...".
std::string Subject(const ChangeGroup& g) {
  switch (g.scope) {
    case ChangeScope::kStep:
      return "step " + KeyOf(g);
    case ChangeScope::kCase:
      return "test case " + KeyOf(g);
    case ChangeScope::kRow:
      break;
  }
  // At the dashboard level the name alone is the subject, with no key after it.
  if (g.level == Level::kDashBoard) return "dashboard";
  return std::string(SpecOf(g.level).name) + " " + KeyOf(g);
}

// "ELPS(ms) +10.2% (100 -> 110.2), CPU(ms) +9.9% (90 -> 98.9)".
std::string MeasuresText(const ChangeGroup& g, size_t most = 4) {
  std::string s;
  for (size_t i = 0; i < g.measures.size() && i < most; ++i) {
    const MeasureMove& m = g.measures[i];
    if (i) s += ", ";
    s += StripControl(m.measure) + " " + Percent(m.change) + " (" + FormatNumber(m.before) +
         " -> " + FormatNumber(m.after) + ")";
  }
  // The cut is stated, not silent: six measures with a limit of four end in ", +2 more".
  if (g.measures.size() > most) s += ", +" + std::to_string(g.measures.size() - most) + " more";
  return s;
}

// "in 183 of 199 test cases", "3 of 51 rows", "".
std::string Extent(const ChangeGroup& g) {
  if (g.scope == ChangeScope::kStep)
    return "in " + std::to_string(g.rows) + " of " + std::to_string(g.rowsPresent) + " test cases";
  if (g.scope == ChangeScope::kCase)
    return std::to_string(g.rows) + " of " + std::to_string(g.rowsPresent) + " rows";
  return "";
}

std::string Line(const ChangeGroup& g) {
  std::string s = Subject(g) + ": " + MeasuresText(g);
  if (const std::string e = Extent(g); !e.empty()) s += ", " + e;
  return s + ", p=" + PValue(g.p);
}

std::string Heading(const ChangeReport& r) {
  const History& h = *r.history;
  std::string s = std::to_string(r.Count(ChangeKind::kChange)) + " change(s) and " +
                  std::to_string(r.Count(ChangeKind::kOutlier)) + " outlier(s) in " +
                  std::to_string(r.series) + " series over " + std::to_string(h.nights()) +
                  " nights";
  // With no nights there is no first or last directory to name, so the range is left out.
  if (h.nights() > 0) s += " (" + NightName(h, 0) + " .. " + NightName(h, h.nights() - 1) + ")";
  return s + "; minimum segment " + std::to_string(r.settings.minSegment) + " nights, p < " +
         PValue(r.settings.p);
}

// The series drawn for a group: the point of its leading measure whose
// change is the group's median, in the group's own level where it has one.
const SeriesPoint& Representative(const ChangeReport& r, const ChangeGroup& g) {
  // Needs a group with at least one measure and one point, since both front elements are read
  // unchecked.
  const std::string& lead = g.measures.front().measure;
  const SeriesPoint* best = &r.points[g.points.front()];
  // The first point is the fallback. It stays when no point has the leading measure, and also when
  // the group's change is infinite: the distance is then infinite or NaN, and neither is below the
  // starting gap. On a tie the earlier point wins.
  double gap = INFINITY;
  for (size_t i : g.points) {
    const SeriesPoint& p = r.points[i];
    // A measure index counts within its own level, and the points of a group may differ in level,
    // so measures are compared by name.
    if (r.history->Measures(p.level)[p.measure] != lead) continue;
    const double d = std::fabs(p.change.change - g.change);
    if (d < gap) {
      gap = d;
      best = &p;
    }
  }
  return *best;
}

// A trend line of one series over the nights: its figures, each segment
// between change points drawn as a level line at the segment's median, the
// change night marked, outliers circled.
std::string SeriesTrend(const ChangeReport& r, const SeriesPoint& s, int markNight) {
  const History& h = *r.history;
  const int nights = h.nights();
  std::vector<std::optional<double>> figures(nights);
  double lo = INFINITY, hi = -INFINITY;
  for (int n = 0; n < nights; ++n) {
    const NightFigure f = h.Figure(s.level, s.row, s.measure, n);
    // A night without a number stays empty in the list and has no part in the range of the
    // vertical scale.
    if (f.kind != NightFigure::Kind::kNumber) continue;
    figures[n] = f.value;
    lo = std::min(lo, f.value);
    hi = std::max(hi, f.value);
  }
  // With no number at all, lo is still +infinity and hi -infinity, and there is nothing to draw.
  if (!(lo <= hi)) return "";
  const double width = 240, height = 48, pad = 4;
  // Nights are spread evenly between the pads: 30 nights give steps of 232 / 29 = 8, from x = 4 to
  // x = 236. The max keeps a single night from dividing by zero.
  TrendSvg svg(width, height, pad, lo, hi,
               [&](int i) { return pad + i * (width - 2 * pad) / std::max(1, nights - 1); });
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<line class=\"night\" x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%.0f\"/>",
                svg.X(markNight), svg.X(markNight), height);
  svg.Add(buf);
  // Segments: bounded by the series' change points.
  std::vector<int> cuts = {0};
  std::vector<int> odd;
  // Collects the findings of this one series from the whole report. The segments below run from
  // one cut to the next, so the points of a series must come in ascending order of night.
  for (const SeriesPoint& p : r.points) {
    if (p.level != s.level || p.row != s.row || p.measure != s.measure) continue;
    (p.change.kind == ChangeKind::kChange ? cuts : odd).push_back(p.night);
  }
  // Closes the last segment: a change at night 20 of 30 gives the cuts 0, 20, 30 and so the
  // segments [0, 20) and [20, 30).
  cuts.push_back(nights);
  std::vector<double> seg;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    seg.clear();
    // Outliers and nights without a number are left out, so that they do not shift the level
    // drawn.
    for (int n = cuts[k]; n < cuts[k + 1]; ++n)
      if (figures[n] && std::find(odd.begin(), odd.end(), n) == odd.end())
        seg.push_back(*figures[n]);
    // A segment may have no usable figure, and the median below would then read past the end.
    if (seg.empty()) continue;
    // Puts only the middle element in its place, without a full sort. For an even count that is
    // the upper of the two middle figures: of 1, 2, 3, 4 it takes 3.
    std::nth_element(seg.begin(), seg.begin() + seg.size() / 2, seg.end());
    const double level = seg[seg.size() / 2];
    // The line ends at the segment's last night, one before the next cut, so neighbouring levels
    // do not overlap.
    std::snprintf(buf, sizeof buf,
                  "<line class=\"level\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>",
                  svg.X(cuts[k]), svg.Y(level), svg.X(cuts[k + 1] - 1), svg.Y(level));
    svg.Add(buf);
  }
  svg.Series(figures, 1);
  for (int n : odd) {
    if (!figures[n]) continue;
    std::snprintf(buf, sizeof buf, "<circle class=\"odd\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>",
                  svg.X(n), svg.Y(*figures[n]));
    svg.Add(buf);
  }
  return std::move(svg).Finish();
}

// The classes night, level and odd are those SeriesTrend puts on its elements; rename them in both
// places. The style is embedded in the page, which therefore needs no separate stylesheet.
constexpr const char* kHtmlStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: middle; }
svg.trend { display: block; }
polyline.series { fill: none; stroke: #2c5d8a; stroke-width: 1.5; }
line.level { stroke: #c0392b; stroke-width: 2; } line.night { stroke: #999; stroke-dasharray: 3 2; }
circle.odd { fill: none; stroke: #e67e22; stroke-width: 1.5; }
)";

}  // namespace

std::string NightName(const History& history, int night) {
  std::filesystem::path p(history.Dir(night));
  // A path with a trailing slash has an empty last component: "runs/n1/" is first reduced to
  // "runs/n1", which then gives "n1".
  if (!p.has_filename()) p = p.parent_path();
  return StripControl(p.filename().string());
}

void WriteChangesConsole(const ChangeReport& r, size_t top, std::ostream& out) {
  out << "Changes: " << Heading(r) << "\n";
  if (r.groups.empty()) {
    out << "No change point and no outlier.\n";
    return;
  }
  // No night has the index -1, so the first group always prints its night's heading. Later
  // headings appear when the night differs from the previous group's, so groups of one night must
  // be adjacent.
  int night = -1;
  size_t shown = 0;
  for (const ChangeGroup& g : r.groups) {
    // Tested before the night heading, so that no heading is left without a line under it. With 12
    // groups and a top of 10 it reports 2 more.
    if (shown == top) {
      out << "  ... " << r.groups.size() - shown << " more (see --json or --csv)\n";
      break;
    }
    if (g.night != night) {
      night = g.night;
      out << NightName(*r.history, night) << " (" << g.nightsSince << " night"
          << (g.nightsSince == 1 ? "" : "s") << " since)\n";
    }
    out << "  " << (g.kind == ChangeKind::kChange ? "change " : "outlier") << "  " << Line(g)
        << "\n";
    ++shown;
  }
}

void WriteChangesJson(const ChangeReport& r, std::ostream& out) {
  using nlohmann::ordered_json;
  const History& h = *r.history;
  ordered_json doc;
  doc["nights"] = ordered_json::array();
  for (int n = 0; n < h.nights(); ++n) doc["nights"].push_back(NightName(h, n));
  doc["min_segment"] = r.settings.minSegment;
  doc["change_p"] = r.settings.p;
  doc["series"] = r.series;
  // JSON has no infinity or NaN, so such figures become null.
  auto number = [](double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); };
  // This reference points into doc, whose ordered object keeps its members in a vector. Adding
  // another key to doc after this could move them and leave the reference dangling, so "changes"
  // must stay the last key.
  ordered_json& changes = doc["changes"] = ordered_json::array();
  for (const ChangeGroup& g : r.groups) {
    ordered_json c;
    c["night"] = NightName(h, g.night);
    c["kind"] = ChangeKindName(g.kind);
    c["scope"] = ScopeName(g.scope);
    c["level"] = SpecOf(g.level).name;
    c["key"] = ordered_json::object();
    for (const auto& [column, value] : g.key) c["key"][column] = StripControl(value);
    c["measures"] = ordered_json::array();
    for (const MeasureMove& m : g.measures)
      c["measures"].push_back({{"measure", StripControl(m.measure)},
                               {"rows", m.rows},
                               {"before", number(m.before)},
                               {"after", number(m.after)},
                               {"change", number(m.change)}});
    c["rows"] = g.rows;
    c["rows_present"] = g.rowsPresent;
    c["before"] = number(g.before);
    c["after"] = number(g.after);
    c["change"] = number(g.change);
    c["p"] = g.p;
    c["nights_since"] = g.nightsSince;
    changes.push_back(std::move(c));
  }
  // Names may hold bytes that are not valid UTF-8. The replace handler substitutes them, where the
  // default one would throw and lose the report.
  out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void WriteChangesCsv(const ChangeReport& r, std::ostream& out) {
  out << "change,night,kind,scope,level";
  // Header and rows walk the same column list, which keeps the cells under their names.
  for (const std::string& c : RuleKeyColumns()) out << "," << c;
  out << ",measure,before,after,change,p\n";
  const History& h = *r.history;
  for (size_t gi = 0; gi < r.groups.size(); ++gi) {
    const ChangeGroup& g = r.groups[gi];
    // One line per point, not per group: the lines of a group share its number, kind and scope,
    // while night, level, key and figures come from the point.
    for (size_t i : g.points) {
      const SeriesPoint& p = r.points[i];
      out << gi + 1 << "," << CsvCell(NightName(h, p.night)) << "," << ChangeKindName(g.kind) << ","
          << ScopeName(g.scope) << "," << SpecOf(p.level).name;
      const LevelSpec& spec = SpecOf(p.level);
      const std::vector<std::string>& key = h.Rows(p.level)[p.row].key;
      for (const std::string& column : RuleKeyColumns()) {
        // Each level has its own key columns. A column this level lacks, or one beyond the end of
        // a shorter key, still gets its comma and an empty cell, so later cells do not shift.
        const auto it = std::find(spec.keyColumns.begin(), spec.keyColumns.end(), column);
        const size_t at = static_cast<size_t>(it - spec.keyColumns.begin());
        out << ","
            << (it != spec.keyColumns.end() && at < key.size() ? CsvCell(StripControl(key[at]))
                                                               : "");
      }
      out << "," << CsvCell(StripControl(h.Measures(p.level)[p.measure])) << ","
          << PlainNumber(p.change.before) << "," << PlainNumber(p.change.after) << ","
          << (std::isfinite(p.change.change) ? PlainNumber(p.change.change) : "") << ","
          << PlainNumber(p.change.p) << "\n";
    }
  }
}

void WriteChangesMarkdown(const ChangeReport& r, size_t top, std::ostream& out) {
  // Puts a backslash before characters that Markdown would interpret. Without it the " | " between
  // key values would split a table cell in two.
  auto cell = [](std::string s) {
    std::string o;
    for (char c : s) {
      if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '`' || c == '<' || c == '>')
        o += '\\';
      o += c;
    }
    return o;
  };
  out << "## Changes\n\n" << cell(Heading(r)) << "\n\n";
  if (r.groups.empty()) {
    out << "No change point and no outlier.\n";
    return;
  }
  out << "| Night | Kind | What | Measures | Extent | p |\n|---|---|---|---|---|---|\n";
  size_t shown = 0;
  for (const ChangeGroup& g : r.groups) {
    // The count is compared before it is incremented, so exactly top rows are written. The blank
    // line ends the table, which keeps the remainder note from becoming a row.
    if (shown++ == top) {
      out << "\n" << r.groups.size() - top << " more in the JSON or CSV report.\n";
      break;
    }
    out << "| " << cell(NightName(*r.history, g.night)) << " | " << ChangeKindName(g.kind) << " | "
        << cell(Subject(g)) << " | " << cell(MeasuresText(g)) << " | " << cell(Extent(g)) << " | "
        << PValue(g.p) << " |\n";
  }
}

void WriteChangesHtml(const ChangeReport& r, size_t top, std::ostream& out) {
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Changes</title>"
      << "<style>" << kHtmlStyle
      << "</style></head><body>\n<h1>Changes over the kept nights</h1>\n<p>" << HtmlText(Heading(r))
      << "</p>\n";
  if (r.groups.empty()) {
    out << "<p>No change point and no outlier.</p>\n</body></html>\n";
    return;
  }
  out << "<table><tr><th>Night</th><th>Kind</th><th>What</th><th>Measures</th><th>Extent</th>"
         "<th>p</th><th>Trend</th></tr>\n";
  size_t shown = 0;
  for (const ChangeGroup& g : r.groups) {
    out << "<tr><td>" << HtmlText(NightName(*r.history, g.night)) << "</td><td>"
        << ChangeKindName(g.kind) << "</td><td>" << HtmlText(Subject(g)) << "</td><td>"
        << HtmlText(MeasuresText(g)) << "</td><td>" << HtmlText(Extent(g)) << "</td><td>"
        << PValue(g.p) << "</td><td>";
    // Every group gets its row, but only the first top get a drawing, each of which scans all
    // points of the report. The SVG is markup already and must not go through HtmlText.
    if (shown++ < top) out << SeriesTrend(r, Representative(r, g), g.night);
    out << "</td></tr>\n";
  }
  out << "</table>\n</body></html>\n";
}

}  // namespace verdict
