/*
 * Writes a verdict as one HTML page with inline styles and SVG drawings, appended to a single
 * string in page order. It opens with the outcome and the findings, goes on to tables of counts,
 * top changes, breaches and means, and ends with the charts. The order of rows comes from the
 * Digest, while keys and figures are looked up in the Verdict by index. The bars of a level, in
 * tables and charts alike, share one scale that is worked out before the first of them is drawn. A
 * verdict against several nights gains a noise band column and small trend drawings.
 */
#include "HtmlReport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

#include "Digest.h"
#include "Format.h"
#include "History.h"
#include "TrendSvg.h"

namespace verdict {

namespace {

constexpr size_t kBarsPerChart = 8;
constexpr size_t kListRows = 500;      // breaches, new and gone rows listed per table
constexpr size_t kFirstFindings = 12;  // findings on the first screen; the rest folded

// The class names here are tied to the strings written below: DirectionClass gives "worse", "worse
// breach" or "better" for both the span bars of tables and the rect bars of charts, so a renamed
// class needs both rules changed. The bars are background colours, which browsers tend to leave
// out in print; print-color-adjust keeps them.
const char* kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 1.2em 1.5em; color: #222; max-width: 1600px; }
h1 { font-size: 1.35em; margin: 0 0 0.2em; } h2 { font-size: 1.1em; margin-top: 1.4em; }
h3 { font-size: 1em; } p.context { margin: 0 0 0.8em; color: #444; font-size: 0.92em; }
table { border-collapse: collapse; margin: 0.4em 0 0.8em; font-size: 0.88em; }
th, td { border: 1px solid #ccc; padding: 0.15em 0.45em; text-align: left; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.breach td { background: #fbe3e3; }
.pass { color: #1a6b1a; } .fail { color: #a31515; }
ol.findings { margin: 0.3em 0 0.6em; padding-left: 1.8em; font-size: 0.92em; }
ol.findings li { margin: 0.12em 0; }
.key { font-family: ui-monospace, monospace; font-size: 0.92em; }
.chip { display: inline-block; border-radius: 0.7em; padding: 0 0.5em; margin: 0 0.15em;
        font-size: 0.85em; background: #eee; white-space: nowrap; }
.chip.worse { background: #f6d0cc; color: #7a1010; } .chip.better { background: #cfe9d8; color: #0f5130; }
.rows { color: #555; font-size: 0.9em; white-space: nowrap; }
.rule { color: #555; font-size: 0.88em; white-space: nowrap; }
td.bar { width: 190px; padding: 0.1em 0.3em; }
td.bar span { display: inline-block; height: 0.8em; vertical-align: middle; }
span.worse { background: #e8a09a; } rect.worse { fill: #e8a09a; }
span.worse.breach { background: #c0392b; } rect.worse.breach { fill: #c0392b; }
span.better { background: #7fbf9a; } rect.better { fill: #2e8b57; }
details { margin: 0.5em 0 1em; } summary { cursor: pointer; font-weight: 600; }
svg { display: block; margin: 0.3em 0 1em; }
svg text { font-size: 11px; font-family: sans-serif; }
@media print { body { margin: 0; } * { print-color-adjust: exact; -webkit-print-color-adjust: exact; } h2 { break-after: avoid; } table, svg { break-inside: avoid; } }
)";

// The trend lines of a verdict against nights.
const char* kTrendStyle = R"(svg.trend { display: inline-block; margin: 0; vertical-align: middle; }
rect.band { fill: #cfe0f3; } polyline.series { fill: none; stroke: #2c5d8a; stroke-width: 1.5; }
circle.night { fill: #2c5d8a; } circle.current { fill: #222; } circle.current.breach { fill: #c0392b; }
)";

// Takes plain text and escapes it. Anything that holds markup, such as a bar or a trend, has to be
// appended without this helper or its tags would show as text.
std::string Cell(const std::string& text, bool num = false) {
  return std::string(num ? "<td class=\"num\">" : "<td>") + HtmlText(text) + "</td>";
}

std::string KeyCell(const RowResult& row) {
  return "<td class=\"key\">" + HtmlText(KeyText(row)) + "</td>";
}

// A change as the class of its bar: by direction, a breach darker.
std::string DirectionClass(const MeasureResult& m) {
  // Badness above zero means worse. The darker breach colour exists on the worse side alone.
  if (m.outcome.badness <= 0) return "better";
  return m.outcome.state == MeasureState::kBreach ? "worse breach" : "worse";
}

// Whether a measure's change is drawn as a bar.
bool Charted(const RowResult& row, const MeasureResult& m) {
  // Leaves out new and gone rows, unchanged figures and states that give no usable change. An
  // infinite badness passes and is drawn at full length.
  const MeasureState s = m.outcome.state;
  return row.status == RowStatus::kComparable && m.outcome.badness != 0 &&
         (s == MeasureState::kOk || s == MeasureState::kBreach);
}

std::string Bar(const MeasureResult& m, double scale) {
  const double b = m.outcome.badness;
  // `scale` must be above zero, which LevelScale sees to. With scale 0.5 a badness of 0.1 gives
  // 0.2 and a bar of 36 of the 180 pixels; 0.001 would give 0.36 pixels and is raised to 1 so that
  // it can still be seen. An infinite change fills the bar.
  const double fraction = std::isfinite(b) ? std::min(1.0, std::fabs(b) / scale) : 1.0;
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "<td class=\"bar\"><span class=\"%s\" style=\"width:%.0fpx\"></span></td>",
                DirectionClass(m).c_str(), std::max(1.0, fraction * 180));
  return buf;
}

// A small line of a measure's figures over the nights, the noise band
// shaded and the current figure marked at the right; absent nights leave gaps.
std::string Trend(const Verdict& v, const LevelResult& l, const RowResult& row,
                  const MeasureResult& m) {
  const std::optional<size_t> hm = l.historyMeasures[m.measure];
  // No drawing for a row or measure the history lacks, or for one without a band; the table cell
  // is then left empty.
  if (!row.historyRow || !hm || !m.band) return "";
  const int nights = v.Nights();
  std::vector<std::optional<double>> figures(nights);
  // The range starts from the current figure, so its marker stays inside the drawing even when it
  // lies beyond all the nights.
  double lo = m.current, hi = m.current;
  for (int n = 0; n < nights; ++n) {
    const NightFigure f = v.history->Figure(l.level, *row.historyRow, *hm, n);
    if (f.kind != NightFigure::Kind::kNumber) continue;
    figures[n] = f.value;
    lo = std::min(lo, f.value);
    hi = std::max(hi, f.value);
  }
  // The shaded zone is what counts as noise: the band and the nights' range.
  const bool drawn = m.band->state != BandState::kFewNights;
  const double zoneLow = std::min(m.band->band.low, m.band->band.min);
  const double zoneHigh = std::max(m.band->band.high, m.band->band.max);
  if (drawn) {
    lo = std::min(lo, zoneLow);
    hi = std::max(hi, zoneHigh);
  }
  const double width = 160, height = 40, pad = 4;
  // The nights take places 0 to nights - 1 and the current figure takes place `nights`. With 5
  // nights the step is 152 / 5 = 30.4: the oldest lies at 4, the newest at 125.6 and the current
  // figure at 156, one pad short of the right edge.
  TrendSvg svg(width, height, pad, lo, hi,
               [&](int i) { return pad + i * (width - 2 * pad) / nights; });
  // The hover text lists the figures oldest first with "-" for a missing night, as in "nights: 12
  // - 14; current 15".
  std::string title = "nights:";
  for (const auto& f : figures) title += " " + (f ? FormatNumber(*f) : std::string("-"));
  svg.Add("<title>" + HtmlText(title + "; current " + FormatNumber(m.current)) + "</title>");
  char buf[256];
  if (drawn) {
    // SVG's y grows downwards, so the high bound gives the top edge and the height is the low
    // bound's y less the high bound's.
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"band\" x=\"%.1f\" y=\"%.2f\" width=\"%.1f\" "
                  "height=\"%.2f\"/>",
                  pad, svg.Y(zoneHigh), width - 2 * pad, svg.Y(zoneLow) - svg.Y(zoneHigh));
    svg.Add(buf);
  }
  svg.Series(figures, 2);
  // A night between two gaps has no neighbour to draw a line to, so each figure also gets a dot of
  // its own.
  for (int n = 0; n < nights; ++n) {
    if (!figures[n]) continue;
    std::snprintf(buf, sizeof buf, "<circle class=\"night\" cx=\"%.1f\" cy=\"%.2f\" r=\"1.5\"/>",
                  svg.X(n), svg.Y(*figures[n]));
    svg.Add(buf);
  }
  // SVG paints in document order: added last, the current figure's larger marker lies over the
  // band, the line and the dots.
  std::snprintf(buf, sizeof buf, "<circle class=\"current%s\" cx=\"%.1f\" cy=\"%.2f\" r=\"3\"/>",
                m.outcome.state == MeasureState::kBreach ? " breach" : "", svg.X(nights),
                svg.Y(m.current));
  svg.Add(buf);
  // Finish is called on a moved object, so `svg` must not be used after this.
  return std::move(svg).Finish();
}

// A row of a top list (`withLevel` false: with its trend) or of the breach
// list (with its level and rule).
void MeasureRow(std::string* out, const Verdict& v, const LevelResult& l, const RowResult& row,
                const MeasureResult& m, bool withLevel, double scale) {
  const bool breach = m.outcome.state == MeasureState::kBreach;
  *out += breach ? "<tr class=\"breach\">" : "<tr>";
  // The cells must follow the header rows written in HtmlReport. With the level they run level,
  // mark, key, measure, two sides, change, bar, band, rule; without it the level and rule fall
  // away and the trend comes last. Band and trend appear just for a verdict with bands, under the
  // same test as their headers.
  if (withLevel) *out += Cell(SpecOf(l.level).name);
  *out += Cell(breach ? "breach" : "") + KeyCell(row) + Cell(l.measures[m.measure]) +
          Cell(FormatSide(m, false, ReadableNumber), true) +
          Cell(FormatSide(m, true, ReadableNumber), true) + Cell(FormatChange(m), true) +
          Bar(m, scale);
  if (v.Banded()) *out += Cell(FormatBand(m, ReadableNumber), true);
  if (withLevel) *out += "<td class=\"rule\">" + HtmlText(RuleText(v, m.ruleLine)) + "</td>";
  if (v.Banded() && !withLevel) *out += "<td>" + Trend(v, l, row, m) + "</td>";
  *out += "</tr>\n";
}

// Horizontal bars of the largest changes of one measure: worse to the right
// of the axis, better to the left, on the level's scale.
void Chart(std::string* out, const LevelResult& l, size_t measure, double scale) {
  // Keeps the row index beside the badness, so that sorting does not disturb the level's rows and
  // the bar can still find its key.
  std::vector<std::pair<size_t, double>> bars;  // row, badness
  for (size_t r = 0; r < l.rows.size(); ++r)
    if (Charted(l.rows[r], l.rows[r].measures[measure]))
      bars.emplace_back(r, l.rows[r].measures[measure].outcome.badness);
  // Returns before the heading is written, so a measure without changes leaves no trace on the
  // page.
  if (bars.empty()) return;
  // Sorts by size whatever the direction, so worse and better compete for the same places and
  // infinite changes come first. Being stable, it keeps equal changes in row order.
  std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) {
    return std::fabs(a.second) > std::fabs(b.second);
  });
  if (bars.size() > kBarsPerChart) bars.resize(kBarsPerChart);
  const int labelWidth = 330, half = 180, changeWidth = 70, barHeight = 16, gap = 4;
  // The axis lies at 330 + 180 = 510 and the drawing is 510 + 180 + 70 = 760 wide. Eight bars of
  // 16 with gaps of 4 make it 8 * 20 + 4 = 164 high.
  const int axis = labelWidth + half;
  const int width = axis + half + changeWidth;
  const int height = static_cast<int>(bars.size()) * (barHeight + gap) + gap;
  // Numbers and fixed class names alone go through this buffer. Keys and changes are appended to
  // the string directly, so their length cannot cut the markup short.
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%d\" "
                "height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\">\n",
                width, height, width, height);
  *out += "<h3>" + HtmlText(std::string(SpecOf(l.level).name) + ": " + l.measures[measure]) +
          "</h3>\n" + buf;
  std::snprintf(buf, sizeof buf, "<line x1=\"%d\" y1=\"0\" x2=\"%d\" y2=\"%d\" stroke=\"#555\"/>\n",
                axis, axis, height);
  *out += buf;
  int y = gap;
  for (const auto& [r, badness] : bars) {
    const RowResult& row = l.rows[r];
    const MeasureResult& m = row.measures[measure];
    const double fraction =
        std::isfinite(badness) ? std::min(1.0, std::fabs(badness) / scale) : 1.0;
    // A full bar is 176 long, which leaves 4 pixels to the edge of its half. A fraction of 0.25
    // gives 44, and a tiny one is raised to 1.
    const int len = std::max(1, static_cast<int>(std::lround(fraction * (half - 4))));
    const bool worse = badness > 0;
    // A rect grows to the right from x, so a better bar has to start its own length before the
    // axis: with length 44 it runs from 466 to 510.
    const int x = worse ? axis : axis - len;
    const std::string change = FormatChange(m);
    // Cut to fit the label column; the bar's hover title holds the key in full.
    const std::string label = Ellipsize(KeyText(row), 52);
    // y is the baseline of the text, here 12 below the top of the bar. The anchor "end" makes
    // labels of different lengths finish at x = 324.
    std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">", labelWidth - 6,
                  y + barHeight - 4);
    *out += buf + HtmlText(label) + "</text>";
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar %s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">",
                  DirectionClass(m).c_str(), x, y, len, barHeight);
    *out += buf;
    *out += "<title>" + HtmlText(KeyText(row) + ": " + change) + "</title></rect>";
    // The change stands in one column at x = 696, right of both halves, whichever way the bar
    // points.
    std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\">", axis + half + 6, y + barHeight - 4);
    *out += buf + HtmlText(change) + "</text>\n";
    y += barHeight + gap;
  }
  *out += "</svg>\n";
}

// The scale that every bar of a level shares: its largest finite change.
double LevelScale(const LevelResult& l) {
  // Infinite changes are left out, since dividing by one would shrink every finite bar to nothing.
  // Changes of 0.4, -0.8 and infinity give 0.8.
  double scale = 0;
  for (const RowResult& row : l.rows)
    for (const MeasureResult& m : row.measures)
      if (Charted(row, m) && std::isfinite(m.outcome.badness))
        scale = std::max(scale, std::fabs(m.outcome.badness));
  // A level without a finite change gets 1, so that the bars can divide by the result.
  return scale > 0 ? scale : 1;
}

// A row's breaches, when the findings are not built: the measures as chips.
void FindingItem(std::string* out, const Verdict& v, const RowBreaches& f) {
  const LevelResult& l = v.At(f.level);
  const RowResult& row = l.rows[f.row];
  *out += "<li><strong>" + std::string(SpecOf(f.level).name) + "</strong> <span class=\"key\">" +
          HtmlText(KeyText(row)) + "</span>";
  // No measures means that the row itself is the breach, being new or gone, so the rule of the row
  // is named in place of chips.
  if (f.measures.empty())
    *out += std::string(" <span class=\"chip worse\">") +
            (row.status == RowStatus::kNew ? "new row" : "gone row") +
            "</span> <span class=\"rule\">" + HtmlText(RuleText(v, row.ruleLine)) + "</span>";
  // Sorted in a copy, as the digest is const. The order is by signed badness: the worst measure
  // comes first and any improved one last.
  std::vector<size_t> measures = f.measures;
  std::stable_sort(measures.begin(), measures.end(), [&](size_t a, size_t b) {
    return row.measures[a].outcome.badness > row.measures[b].outcome.badness;
  });
  for (size_t mi : measures) {
    const MeasureResult& m = row.measures[mi];
    *out += " <span class=\"chip " + std::string(m.outcome.badness > 0 ? "worse" : "better") +
            "\">" + HtmlText(l.measures[m.measure]) + " " + HtmlText(FormatChange(m)) + "</span>";
  }
  *out += "</li>\n";
}

// The key of a finding as the reports write keys: a step within a test case
// step first.
std::string FindingKey(const Finding& f) {
  // A finding without key columns is shown as the dashboard's.
  if (f.key.empty()) return "dashboard";
  // A temporary row that carries the key values alone, so that KeyText gives the same form here as
  // in the tables.
  RowResult keyed;
  for (const auto& [column, value] : f.key) keyed.key.push_back(value);
  return KeyText(keyed);
}

// A finding of the verdict: its kind, its key, the measures that moved as
// chips, the rows it holds.
void FindingItem(std::string* out, const Finding& f) {
  *out += "<li><strong>" + std::string(FindingKindName(f.kind)) + "</strong> <span class=\"key\">" +
          HtmlText(FindingKey(f)) + "</span>";
  for (const FindingMeasure& m : f.measures) {
    char change[32];
    // The change is a fraction: 0.25 is written "+25.0%" and -0.4 "-40.0%". A change from zero has
    // no percentage, so the chip reads "from 0" and is coloured worse.
    std::snprintf(change, sizeof change, "%+.1f%%", m.change * 100);
    *out += " <span class=\"chip " + std::string(m.fromZero || m.change > 0 ? "worse" : "better") +
            "\">" + HtmlText(m.measure) + " " + (m.fromZero ? "from 0" : change) + "</span>";
  }
  *out += " <span class=\"rows\">" + ReadableNumber(f.rows) + " of " +
          ReadableNumber(f.rowsPresent) + " " + SpecOf(f.level).title + "</span></li>\n";
}

}  // namespace

std::string HtmlReport(const Verdict& v, size_t top) { return HtmlReport(v, MakeDigest(v, top)); }

// `d` must have been made from this same verdict: its row and measure numbers index straight into
// the levels of `v`.
std::string HtmlReport(const Verdict& v, const Digest& d) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Performance verdict</title>\n<style>";
  out += kStyle;
  if (v.Banded()) out += kTrendStyle;
  out += "</style>\n</head>\n<body>\n";
  // The colour follows the exit status, so the headline agrees with what the program returns: 0 is
  // a pass and anything else a fail.
  out += "<h1>Performance verdict: <span class=\"" +
         std::string(v.ExitStatus() == 0 ? "pass" : "fail") + "\" id=\"verdict\">" +
         HtmlText(VerdictLine(v)) + "</span></h1>\n";
  // Holds markup, so each directory is escaped by itself and the whole is appended as it is. With
  // bands `history` must be set: Dir(0) is its oldest night.
  const std::string against = v.Banded()
                                  ? "the median of " + std::to_string(v.Nights()) +
                                        " nights, <code>" + HtmlText(v.history->Dir(0)) +
                                        "</code> to <code>" + HtmlText(v.referenceDir) + "</code>"
                                  : "reference <code>" + HtmlText(v.referenceDir) + "</code>";
  out += "<p class=\"context\">Current <code>" + HtmlText(v.currentDir) + "</code> against " +
         against + "; rules: " +
         (v.toleranceFile.empty() ? std::string("default <code>* +10% floor=0</code>")
                                  : "<code>" + HtmlText(v.toleranceFile) + "</code>") +
         (v.Banded() ? ". Change is (current &minus; median) / median.</p>\n"
                     : ". Change is (current &minus; reference) / reference.</p>\n");
  out += "<p id=\"noise\">Noise: " + HtmlText(NoiseText(v)) + ".</p>\n";
  // What broke, worst first, one line each; the rest folded.
  out += "<h2>Findings</h2>\n";
  // Writes the first 12 items open and folds the rest. With 14 items the summary says "2 more
  // findings" and the second list starts at number 13, so the numbering runs on. The summary
  // counts all the remaining items, while the listing ends at item 500.
  auto list = [&out](size_t count, const std::function<void(size_t)>& item) {
    out += "<ol class=\"findings\" id=\"findings\">\n";
    for (size_t i = 0; i < count && i < kFirstFindings; ++i) item(i);
    out += "</ol>\n";
    if (count <= kFirstFindings) return;
    out += "<details><summary>" + ReadableNumber(count - kFirstFindings) +
           " more findings</summary>\n<ol class=\"findings\" start=\"" +
           std::to_string(kFirstFindings + 1) + "\">\n";
    for (size_t i = kFirstFindings; i < count && i < kListRows; ++i) item(i);
    out += "</ol>\n</details>\n";
  };
  // Built findings are preferred. Otherwise worstRows gives positions in d.rows, worst first. The
  // three cases exclude each other, so the id "findings" occurs once on the page.
  if (!v.findings.empty()) {
    list(v.findings.size(), [&](size_t i) { FindingItem(&out, v.findings[i]); });
  } else if (!d.rows.empty()) {
    // Findings not built (a verdict made by hand): the breaches grouped by row.
    list(d.rows.size(), [&](size_t i) { FindingItem(&out, v, d.rows[d.worstRows[i]]); });
  } else {
    out += "<p class=\"pass\" id=\"findings\">No breach.</p>\n";
  }

  out +=
      "<table id=\"counts\"><tr><th>Level</th><th>Comparable</th><th>New</th>"
      "<th>Gone</th><th>Breaches</th><th>Lines without a test case (current / "
      "reference)</th></tr>\n";
  for (const LevelResult& l : v.levels) {
    // The dashboard has a table of its own further down, so it is left out here and from the top
    // lists and charts.
    if (l.level == Level::kDashBoard) continue;
    out +=
        std::string(l.breaches ? "<tr class=\"breach\">" : "<tr>") + Cell(LevelTitle(l.level)) +
        Cell(ReadableNumber(l.comparable), true) + Cell(ReadableNumber(l.added), true) +
        Cell(ReadableNumber(l.gone), true) + Cell(ReadableNumber(l.breaches), true) +
        Cell(ReadableNumber(l.keylessCurrent) + " / " + ReadableNumber(l.keylessReference), true) +
        "</tr>\n";
  }
  out += "</table>\n";

  // Per level the top changes, every bar of a level on one scale.
  std::array<double, kLevelCount> scales{};
  // Indexed by the level's own value and not by its position in v.levels, so look-ups by b.level
  // find the same scale.
  for (const LevelResult& l : v.levels) scales[static_cast<int>(l.level)] = LevelScale(l);
  for (const LevelResult& l : v.levels) {
    if (l.level == Level::kDashBoard) continue;
    for (bool worse : {true, false}) {
      const std::vector<RankedChange>& ranked =
          worse ? d.At(l.level).regressions : d.At(l.level).improvements;
      out += "<h2>Top " + std::to_string(d.top) + (worse ? " regressions: " : " improvements: ") +
             HtmlText(LevelTitle(l.level)) + "</h2>\n";
      // The heading stays and "None." follows, so that an empty list cannot be taken for a missing
      // section.
      if (ranked.empty()) {
        out += "<p>None.</p>\n";
        continue;
      }
      // The two unnamed headers stand over the breach mark and the bar. The order must match what
      // MeasureRow writes without the level.
      out += "<table><tr><th></th><th>Key</th><th>Measure</th><th>" +
             std::string(v.Banded() ? "Median" : "Reference") +
             "</th><th>Current</th><th>Change</th><th></th>" +
             (v.Banded() ? "<th>Noise band</th><th>Trend over the nights</th>" : "") + "</tr>\n";
      for (const RankedChange& rc : ranked)
        MeasureRow(&out, v, l, l.rows[rc.row], l.rows[rc.row].measures[rc.measure], false,
                   scales[static_cast<int>(l.level)]);
      out += "</table>\n";
    }
  }

  // Every breach, folded away.
  if (!v.breaches.empty()) {
    out += "<details id=\"all-breaches\"><summary>All " + ReadableNumber(v.breaches.size()) +
           (v.breaches.size() == 1 ? " breach" : " breaches") + "</summary>\n";
    out += "<table id=\"breaches\"><tr><th>Level</th><th></th><th>Key</th><th>Measure</th><th>" +
           std::string(v.Banded() ? "Median" : "Reference") +
           "</th><th>Current</th><th>Change</th><th></th>" +
           (v.Banded() ? "<th>Noise band</th>" : "") + "<th>Rule</th></tr>\n";
    size_t shown = 0;
    for (const Breach& b : v.breaches) {
      // Counted before the test, so the loop stops at the 501st breach with 500 rows written.
      if (++shown > kListRows) break;
      const LevelResult& l = v.At(b.level);
      const RowResult& row = l.rows[b.row];
      // A breach without a measure concerns a whole new or gone row. It has no figures, so the two
      // sides, the change and the bar are filled with empty cells, plus one for the band where
      // that column exists; without them the rule would land under the wrong header.
      if (b.measure) {
        MeasureRow(&out, v, l, row, row.measures[*b.measure], true,
                   scales[static_cast<int>(b.level)]);
      } else {
        out += "<tr class=\"breach\">" + Cell(SpecOf(b.level).name) + Cell("breach") +
               KeyCell(row) + Cell(std::string("(row ") + RowStatusName(row.status) + ")") +
               Cell("") + Cell("") + Cell("") + Cell("") + (v.Banded() ? Cell("") : "") +
               "<td class=\"rule\">" + HtmlText(RuleText(v, row.ruleLine)) + "</td></tr>\n";
      }
    }
    out += "</table>\n";
    // With 620 breaches the table holds 500 and this line says "and 120 more breaches".
    if (v.breaches.size() > kListRows)
      out += "<p>and " + ReadableNumber(v.breaches.size() - kListRows) +
             " more breaches: all of them are in the JSON and CSV outputs.</p>\n";
    out += "</details>\n";
  }

  out += "<h2>Geometric mean of current/" + std::string(ReferenceLabel(v)) +
         "</h2>\n<table id=\"means\"><tr><th>Level</th>"
         "<th>Measure</th><th>Ratio</th><th>Rows positive in both runs</th></tr>\n";
  for (const LevelResult& l : v.levels) {
    for (const GeometricMean& g : l.geometricMeans) {
      char ratio[32];
      // The ratio is current over reference, so 1.0500 means that the figures grew by 5% in the
      // geometric mean.
      std::snprintf(ratio, sizeof ratio, "%.4f", g.ratio);
      out += "<tr>" + Cell(SpecOf(l.level).name) + Cell(g.measure) + Cell(ratio, true) +
             Cell(ReadableNumber(g.rows), true) + "</tr>\n";
    }
  }
  out += "</table>\n";

  const LevelResult& dash = v.At(Level::kDashBoard);
  // The dashboard is read as a single row, its figures being the measures of rows[0]; this test
  // guards that access when the level is empty.
  if (!dash.rows.empty()) {
    out += "<h2>Dashboard</h2>\n<table id=\"dashboard\"><tr><th>Figure</th><th>" +
           std::string(v.Banded() ? "Median" : "Reference") +
           "</th><th>Current</th><th>Change</th></tr>\n";
    for (const MeasureResult& m : dash.rows[0].measures) {
      out +=
          std::string(m.outcome.state == MeasureState::kBreach ? "<tr class=\"breach\">" : "<tr>") +
          Cell(dash.measures[m.measure]) + Cell(FormatSide(m, false, ReadableNumber), true) +
          Cell(FormatSide(m, true, ReadableNumber), true) + Cell(FormatChange(m), true) + "</tr>\n";
    }
    out += "</table>\n";
  }

  bool anyChanged = false;
  // Adds up all levels first, so that the section is left out when no row came or went.
  for (const LevelResult& l : v.levels) anyChanged = anyChanged || l.added || l.gone;
  if (anyChanged) {
    out +=
        "<details id=\"new-gone\"><summary>New and gone rows</summary>\n"
        "<table id=\"newgone\"><tr><th>Level</th><th>Status</th><th>Key</th></tr>\n";
    for (const LevelResult& l : v.levels) {
      // Starts again for each level, so a level with many new rows cannot crowd out the next one.
      size_t listed = 0;
      for (const RowResult& row : l.rows) {
        if (row.status == RowStatus::kComparable) continue;
        // The 501st row is replaced by a closing line: with 400 new and 220 gone rows it says "and
        // 120 more", and the loop goes on to the next level.
        if (++listed > kListRows) {
          out += "<tr>" + Cell(SpecOf(l.level).name) + Cell("...") +
                 Cell("and " + ReadableNumber(l.added + l.gone - kListRows) + " more") + "</tr>\n";
          break;
        }
        // New and gone rows are listed whether or not they broke a rule; the shading marks those
        // that did.
        out += std::string(row.breach ? "<tr class=\"breach\">" : "<tr>") +
               Cell(SpecOf(l.level).name) + Cell(RowStatusName(row.status)) + KeyCell(row) +
               "</tr>\n";
      }
    }
    out += "</table>\n</details>\n";
  }

  out += "<h2>Largest changes per measure</h2>\n<div id=\"charts\">\n";
  for (const LevelResult& l : v.levels) {
    if (l.level == Level::kDashBoard) continue;
    // One call for each measure, in the level's column order. All the charts of a level use the
    // same scale, so a bar's length can be compared from one measure to another.
    for (size_t m = 0; m < l.measures.size(); ++m)
      Chart(&out, l, m, scales[static_cast<int>(l.level)]);
  }
  out += "</div>\n</body>\n</html>\n";
  return out;
}

}  // namespace verdict
