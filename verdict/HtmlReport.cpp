/*
 * Turns a finished verdict into one HTML page, built up from top to bottom in a single string.
 * HtmlReport sets the order of the sections and calls MeasureRow for each measure line of the
 * breach and top-change tables, and Chart for the bar drawings. With a verdict against nights,
 * MeasureRow also calls Trend, which reads the figures back from the verdict's history. Names,
 * keys and paths pass through HtmlText, either directly or by way of Cell, before they join the
 * markup. The helpers share no state beyond the string they append to, so the order of calls is
 * the order on the page.
 */
#include "HtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ConsoleReport.h"
#include "Format.h"
#include "History.h"

namespace verdict {

// Works on one character at a time after StripControl, so an ampersand produced for one character
// is not looked at again. A second call on the result would escape those ampersands once more, so
// callers must pass raw text and pass it once.
std::string HtmlText(std::string_view text) {
  std::string out;
  for (char c : StripControl(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Applied after sorting by size, so the bars dropped are the smallest changes.
constexpr size_t kBarsPerChart = 8;
constexpr size_t kListRows = 500;  // breaches, new and gone rows listed per table

// The class names here are the ones the code below writes into its tags: num, breach, pass, fail,
// worse and better. Renaming one on either side loses the styling without an error. The print
// rules keep the colours and avoid page breaks inside a table or drawing.
const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; } h3 { font-size: 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.breach td { background: #fbe3e3; }
.pass { color: #1a6b1a; } .fail { color: #a31515; }
svg { display: block; margin: 0.3em 0 1em; }
svg text { font-size: 11px; font-family: sans-serif; }
rect.worse { fill: #c0392b; } rect.better { fill: #2e8b57; }
@media print { body { margin: 0; } * { print-color-adjust: exact; -webkit-print-color-adjust: exact; } h2 { break-after: avoid; } table, svg { break-inside: avoid; } }
)";

// The trend lines of a verdict against nights.
const char* kTrendStyle = R"(svg.trend { display: inline-block; margin: 0; vertical-align: middle; }
rect.band { fill: #cfe0f3; } polyline.series { fill: none; stroke: #2c5d8a; stroke-width: 1.5; }
circle.night { fill: #2c5d8a; } circle.current { fill: #222; } circle.current.breach { fill: #c0392b; }
)";

// Escapes its text, so markup handed to it would show as literal characters. MeasureRow therefore
// writes the cell that holds a trend drawing by hand.
std::string Cell(const std::string& text, bool num = false) {
  return std::string(num ? "<td class=\"num\">" : "<td>") + HtmlText(text) + "</td>";
}

// A small line of a measure's figures over the nights, the noise band
// shaded and the current figure marked at the right; absent nights leave gaps.
std::string Trend(const Verdict& v, const LevelResult& l, const RowResult& row,
                  const MeasureResult& m) {
  // The verdict and the history number their measures separately; this maps the one to the other
  // and is empty when the history lacks the measure. Without a history row, a history measure or a
  // band there is nothing to draw, and the result is an empty string.
  const std::optional<size_t> hm = l.historyMeasures[m.measure];
  if (!row.historyRow || !hm || !m.band) return "";
  const int nights = v.Nights();
  // One slot for each night, oldest first, so the index also serves as the horizontal position. A
  // night without a number keeps an empty slot and is not closed up.
  std::vector<std::optional<double>> figures(nights);
  // Starting from the current figure keeps its mark inside the drawing even when it lies far
  // outside the nights.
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
  // Takes the wider limit on each side. A band of 95 to 105 with nights ranging from 97 to 110
  // gives a zone from 95 to 110.
  const double zoneLow = std::min(m.band->band.low, m.band->band.min);
  const double zoneHigh = std::max(m.band->band.high, m.band->band.max);
  if (drawn) {
    lo = std::min(lo, zoneLow);
    hi = std::max(hi, zoneHigh);
  }
  // Without this, equal figures would make hi - lo zero, and y below divides by it. If every
  // figure is 100, the pad is 5 and the scale runs from 95 to 105, which puts the line in the
  // middle.
  if (hi - lo < 1e-9 * std::max(1.0, std::fabs(hi))) {  // flat: a band around the line
    const double pad = std::max(1.0, std::fabs(hi) * 0.05);
    lo -= pad;
    hi += pad;
  }
  const double width = 160, height = 40, pad = 4;
  // The nights take positions 0 to nights - 1 and the current figure takes position nights, at the
  // right edge. With 4 nights the step is 152 / 4 = 38, so the nights stand at 4, 42, 80 and 118
  // and the current figure at 156.
  auto x = [&](int i) { return pad + i * (width - 2 * pad) / nights; };
  // SVG counts downwards, so the scale is turned over: hi lands at 4 and lo at 36.
  auto y = [&](double value) { return pad + (hi - value) / (hi - lo) * (height - 2 * pad); };
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"trend\" width=\"%.0f\" "
                "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\">",
                width, height, width, height);
  std::string svg = buf;
  std::string title = "nights:";
  for (const auto& f : figures) title += " " + (f ? FormatNumber(*f) : std::string("-"));
  svg += "<title>" + HtmlText(title + "; current " + FormatNumber(m.current)) + "</title>";
  if (drawn) {
    // The rectangle starts at the zone's high end, which has the smaller y. Swapping the two ends
    // would give a negative height.
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"band\" x=\"%.1f\" y=\"%.2f\" width=\"%.1f\" "
                  "height=\"%.2f\"/>",
                  pad, y(zoneHigh), width - 2 * pad, y(zoneLow) - y(zoneHigh));
    svg += buf;
  }
  std::string points;
  // Ends the line collected so far and starts a new one, so that a gap is not bridged by a stroke.
  // It does nothing when no point is waiting, which covers several absent nights in a row.
  auto flush = [&] {
    if (!points.empty()) svg += "<polyline class=\"series\" points=\"" + points + "\"/>";
    points.clear();
  };
  for (int n = 0; n < nights; ++n) {
    if (!figures[n]) {
      flush();
      continue;
    }
    std::snprintf(buf, sizeof buf, "%s%.1f,%.2f", points.empty() ? "" : " ", x(n), y(*figures[n]));
    points += buf;
  }
  // The last stretch has no gap after it to end it, so it is written here.
  flush();
  // A night between two gaps gives a line of a single point, which shows no stroke; its circle is
  // what makes it visible. The circles come after the lines because later SVG elements are painted
  // on top.
  for (int n = 0; n < nights; ++n) {
    if (!figures[n]) continue;
    std::snprintf(buf, sizeof buf, "<circle class=\"night\" cx=\"%.1f\" cy=\"%.2f\" r=\"1.5\"/>",
                  x(n), y(*figures[n]));
    svg += buf;
  }
  std::snprintf(buf, sizeof buf, "<circle class=\"current%s\" cx=\"%.1f\" cy=\"%.2f\" r=\"3\"/>",
                m.outcome.state == MeasureState::kBreach ? " breach" : "", x(nights), y(m.current));
  return svg + buf + "</svg>";
}

// Serves two tables. With withLevel the row is for the breach list and gains the level and the
// rule; without it the row is for a top-change list and, against nights, gains the trend. The
// cells must stay in the order of the headings that HtmlReport writes for each table.
void MeasureRow(std::string* out, const Verdict& v, const LevelResult& l, const RowResult& row,
                const MeasureResult& m, bool withLevel) {
  const bool breach = m.outcome.state == MeasureState::kBreach;
  *out += breach ? "<tr class=\"breach\">" : "<tr>";
  if (withLevel) *out += Cell(SpecOf(l.level).name);
  *out += Cell(breach ? "breach" : "") + Cell(KeyText(row)) + Cell(l.measures[m.measure]) +
          Cell(FormatSide(m, false), true) + Cell(FormatSide(m, true), true) +
          Cell(FormatChange(m), true);
  if (v.Banded()) *out += Cell(FormatBand(m), true);
  // A rule line of 0 means that no line of the tolerance file applied.
  if (withLevel) *out += Cell(m.ruleLine ? "line " + std::to_string(m.ruleLine) : "default");
  if (v.Banded() && !withLevel) *out += "<td>" + Trend(v, l, row, m) + "</td>";
  *out += "</tr>\n";
}

// Horizontal bars of the largest changes of one measure: worse to the right
// of the axis, better to the left, scaled to the largest finite change.
void Chart(std::string* out, const LevelResult& l, size_t measure) {
  std::vector<std::pair<size_t, double>> bars;  // row, badness
  for (size_t r = 0; r < l.rows.size(); ++r) {
    const RowResult& row = l.rows[r];
    // This check comes before row.measures is indexed, so only comparable rows need an entry at
    // this position. The same index picks the name from l.measures, so both lists must run in the
    // same order.
    if (row.status != RowStatus::kComparable) continue;
    const MeasureResult& m = row.measures[measure];
    if (m.outcome.state != MeasureState::kOk && m.outcome.state != MeasureState::kBreach) continue;
    // A change of zero has no side of the axis to go to. A measure with no bars left gets neither
    // heading nor drawing.
    if (m.outcome.badness == 0) continue;
    bars.emplace_back(r, m.outcome.badness);
  }
  if (bars.empty()) return;
  // Sorted by size whatever the direction, so an infinite change comes first. Being stable, the
  // sort leaves equal changes in row order.
  std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) {
    return std::fabs(a.second) > std::fabs(b.second);
  });
  if (bars.size() > kBarsPerChart) bars.resize(kBarsPerChart);
  // Only finite changes set the scale; an infinite one would shrink each finite bar to nothing.
  double scale = 0;
  for (const auto& b : bars)
    if (std::isfinite(b.second)) scale = std::max(scale, std::fabs(b.second));
  // Zero means that no kept bar is finite. Such bars take the full length below, and the scale is
  // never left as a zero divisor.
  if (scale == 0) scale = 1;
  const int labelWidth = 330, half = 180, changeWidth = 70, barHeight = 16, gap = 4;
  // From left to right: labels, better bars, axis, worse bars, change texts. The axis stands at
  // 330 + 180 = 510 and the width is 510 + 180 + 70 = 760. Three bars need a height of 3 * 20 + 4
  // = 64.
  const int axis = labelWidth + half;
  const int width = axis + half + changeWidth;
  const int height = static_cast<int>(bars.size()) * (barHeight + gap) + gap;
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
    // With changes of 0.5, -0.25 and infinity the scale is 0.5, and the bars are 176, 88 and 176
    // long. An infinite change thus looks as long as the largest finite one, and only its text
    // tells them apart.
    const double fraction = std::isfinite(badness) ? std::fabs(badness) / scale : 1.0;
    // At least one unit long, so that a tiny change still leaves a mark.
    const int len = std::max(1, static_cast<int>(std::lround(fraction * (half - 4))));
    const bool worse = badness > 0;
    // A rectangle cannot have a negative width, so a better bar starts to the left and ends at the
    // axis.
    const int x = worse ? axis : axis - len;
    const std::string change = FormatChange(m);
    // Shortened before it is escaped; the other way round, the cut could fall inside an entity.
    // The full key stays readable in the bar's title.
    const std::string label = Ellipsize(KeyText(row), 52);
    std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">", labelWidth - 6,
                  y + barHeight - 4);
    *out += buf + HtmlText(label) + "</text>";
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar %s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">",
                  worse ? "worse" : "better", x, y, len, barHeight);
    *out += buf;
    *out += "<title>" + HtmlText(KeyText(row) + ": " + change) + "</title></rect>";
    std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\">", axis + half + 6, y + barHeight - 4);
    *out += buf + HtmlText(change) + "</text>\n";
    y += barHeight + gap;
  }
  *out += "</svg>\n";
}

}  // namespace

// The top argument limits each list of regressions or improvements separately, for each level. A
// verdict against nights must carry its history, because v.history is followed without a check
// whenever Banded() holds.
std::string HtmlReport(const Verdict& v, size_t top) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Performance verdict</title>\n<style>";
  out += kStyle;
  if (v.Banded()) out += kTrendStyle;
  out += "</style>\n</head>\n<body>\n";
  out += "<h1>Performance verdict: <span class=\"" +
         std::string(v.breaches.empty() ? "pass" : "fail") + "\" id=\"verdict\">" +
         HtmlText(VerdictLine(v)) + "</span></h1>\n";
  // Holds finished markup with the paths already escaped, so it is added below without another
  // HtmlText. Night 0 is the oldest, which makes the range read from old to new.
  const std::string against = v.Banded()
                                  ? "the median of " + std::to_string(v.Nights()) +
                                        " nights, <code>" + HtmlText(v.history->Dir(0)) +
                                        "</code> to <code>" + HtmlText(v.referenceDir) + "</code>"
                                  : "reference <code>" + HtmlText(v.referenceDir) + "</code>";
  out += "<p>Current <code>" + HtmlText(v.currentDir) + "</code> against " + against + "; rules: " +
         (v.toleranceFile.empty() ? std::string("default <code>* +10% floor=0</code>")
                                  : "<code>" + HtmlText(v.toleranceFile) + "</code>") +
         (v.Banded() ? ". Change is (current &minus; median) / median; a figure inside the noise "
                       "band (median &plusmn; k &times; 1.4826 &times; MAD, or the nights' range) "
                       "is noise.</p>\n"
                     : ". Change is (current &minus; reference) / reference.</p>\n");

  out +=
      "<h2>Rows</h2>\n<table id=\"counts\"><tr><th>Level</th><th>Comparable</th><th>New</th>"
      "<th>Gone</th><th>Breaches</th><th>Lines without a test case (current / "
      "reference)</th></tr>\n";
  for (const LevelResult& l : v.levels) {
    // The dashboard level is left out here and in the lists and charts below, as it has a table of
    // its own.
    if (l.level == Level::kDashBoard) continue;
    out +=
        "<tr>" + Cell(LevelTitle(l.level)) + Cell(std::to_string(l.comparable), true) +
        Cell(std::to_string(l.added), true) + Cell(std::to_string(l.gone), true) +
        Cell(std::to_string(l.breaches), true) +
        Cell(std::to_string(l.keylessCurrent) + " / " + std::to_string(l.keylessReference), true) +
        "</tr>\n";
  }
  out += "</table>\n";

  out += "<h2>Breaches</h2>\n";
  if (v.breaches.empty()) {
    out += "<p class=\"pass\">None.</p>\n";
  } else {
    out +=
        "<table id=\"breaches\"><tr><th>Level</th><th></th><th>Key</th><th>Measure</th>"
        "<th>" +
        std::string(v.Banded() ? "Median" : "Reference") + "</th><th>Current</th><th>Change</th>" +
        (v.Banded() ? "<th>Noise band</th>" : "") + "<th>Rule</th></tr>\n";
    size_t shown = 0;
    for (const Breach& b : v.breaches) {
      // Stops at the 501st breach, after 500 have been listed. With 503 breaches the line under
      // the table says that 3 more exist.
      if (++shown > kListRows) break;
      const LevelResult& l = v.At(b.level);
      const RowResult& row = l.rows[b.row];
      // A breach without a measure concerns the row itself, so the row's status is shown where the
      // measure's name would be.
      if (b.measure) {
        MeasureRow(&out, v, l, row, row.measures[*b.measure], true);
      } else {
        out += "<tr class=\"breach\">" + Cell(SpecOf(b.level).name) + Cell("breach") +
               Cell(KeyText(row)) + Cell(std::string("(row ") + RowStatusName(row.status) + ")") +
               Cell("") + Cell("") + Cell("") + Cell("line " + std::to_string(row.ruleLine)) +
               "</tr>\n";
      }
    }
    out += "</table>\n";
    if (v.breaches.size() > kListRows)
      out += "<p>and " + std::to_string(v.breaches.size() - kListRows) +
             " more breaches: all of them are in the JSON and CSV outputs.</p>\n";
  }

  out += "<h2>Geometric mean of current/" + std::string(ReferenceLabel(v)) +
         "</h2>\n<table id=\"means\"><tr><th>Level</th>"
         "<th>Measure</th><th>Ratio</th><th>Rows positive in both runs</th></tr>\n";
  // No level is skipped here; one without means simply adds no line.
  for (const LevelResult& l : v.levels) {
    for (const GeometricMean& g : l.geometricMeans) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.4f", g.ratio);
      out += "<tr>" + Cell(SpecOf(l.level).name) + Cell(g.measure) + Cell(ratio, true) +
             Cell(std::to_string(g.rows), true) + "</tr>\n";
    }
  }
  out += "</table>\n";

  const LevelResult& dash = v.At(Level::kDashBoard);
  // Only the first row is read below, so an empty dashboard level must leave out the whole
  // section.
  if (!dash.rows.empty()) {
    out += "<h2>Dashboard</h2>\n<table id=\"dashboard\"><tr><th>Figure</th><th>" +
           std::string(v.Banded() ? "Median" : "Reference") +
           "</th>"
           "<th>Current</th><th>Change</th></tr>\n";
    for (const MeasureResult& m : dash.rows[0].measures) {
      out +=
          std::string(m.outcome.state == MeasureState::kBreach ? "<tr class=\"breach\">" : "<tr>") +
          Cell(dash.measures[m.measure]) + Cell(FormatSide(m, false), true) +
          Cell(FormatSide(m, true), true) + Cell(FormatChange(m), true) + "</tr>\n";
    }
    out += "</table>\n";
  }

  for (const LevelResult& l : v.levels) {
    if (l.level == Level::kDashBoard) continue;
    for (bool worse : {true, false}) {
      // The heading gives the number asked for, not the number found: with top at 10 and three
      // regressions it still says 10, above three rows.
      const std::vector<RankedChange> ranked = TopChanges(l, top, worse);
      out += "<h2>Top " + std::to_string(top) + (worse ? " regressions: " : " improvements: ") +
             HtmlText(LevelTitle(l.level)) + "</h2>\n";
      if (ranked.empty()) {
        out += "<p>None.</p>\n";
        continue;
      }
      out += "<table><tr><th></th><th>Key</th><th>Measure</th><th>" +
             std::string(v.Banded() ? "Median" : "Reference") +
             "</th><th>Current</th><th>Change</th>" +
             (v.Banded() ? "<th>Noise band</th><th>Trend over the nights</th>" : "") + "</tr>\n";
      for (const RankedChange& rc : ranked)
        MeasureRow(&out, v, l, l.rows[rc.row], l.rows[rc.row].measures[rc.measure], false);
      out += "</table>\n";
    }
  }

  out += "<h2>New and gone rows</h2>\n";
  bool anyChanged = false;
  for (const LevelResult& l : v.levels) {
    if (!l.added && !l.gone) continue;
    // The table is opened at the first level that has new or gone rows. The same flag decides at
    // the end between closing it and writing that there are none.
    if (!anyChanged)
      out += "<table id=\"newgone\"><tr><th>Level</th><th>Status</th><th>Key</th></tr>\n";
    anyChanged = true;
    // Counted afresh for each level, so a long list in one level does not hide the rows of the
    // next.
    size_t listed = 0;
    for (const RowResult& row : l.rows) {
      if (row.status == RowStatus::kComparable) continue;
      if (++listed > kListRows) {
        // With 400 new and 150 gone rows, 500 are listed and this line reports 50 more. The sum is
        // right as long as each row that is not comparable is counted as either new or gone.
        out += "<tr>" + Cell(SpecOf(l.level).name) + Cell("...") +
               Cell("and " + std::to_string(l.added + l.gone - kListRows) + " more") + "</tr>\n";
        break;
      }
      out += std::string(row.breach ? "<tr class=\"breach\">" : "<tr>") +
             Cell(SpecOf(l.level).name) + Cell(RowStatusName(row.status)) + Cell(KeyText(row)) +
             "</tr>\n";
    }
  }
  out += anyChanged ? "</table>\n" : "<p>None.</p>\n";

  out += "<h2>Largest changes per measure</h2>\n<div id=\"charts\">\n";
  for (const LevelResult& l : v.levels) {
    if (l.level == Level::kDashBoard) continue;
    // Chart adds nothing for a measure without changes, so the block may stay empty.
    for (size_t m = 0; m < l.measures.size(); ++m) Chart(&out, l, m);
  }
  out += "</div>\n</body>\n</html>\n";
  return out;
}

}  // namespace verdict
