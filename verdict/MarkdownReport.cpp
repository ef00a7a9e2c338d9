/*
 * Builds the Markdown text in one string, top to bottom: the verdict line, what was compared, the
 * findings, counts per level, geometric means, then a table of regressions for each level that has
 * something to show. The verdict supplies the figures and the digest picks the rows by index, so
 * the two must belong together. Whether the verdict is banded decides the wording and adds a
 * column to the regression tables, in the header and in both kinds of row alike.
 */
#include "MarkdownReport.h"

#include <cstdio>

#include "Digest.h"
#include "Format.h"
#include "History.h"

namespace verdict {

namespace {

// Appends one table row; `banded` must agree with the header in use, which has seven columns with
// a noise band and six without. The first cell stays blank unless the measure is in breach.
void MeasureRow(std::string* out, bool banded, const LevelResult& l, const RowResult& row,
                const MeasureResult& m) {
  const bool breach = m.outcome.state == MeasureState::kBreach;
  *out += std::string("| ") + (breach ? "**breach**" : "") + " | " + MarkdownText(KeyText(row)) +
          " | " + MarkdownText(l.measures[m.measure]) + " | " + MarkdownText(FormatSide(m, false)) +
          " | " + MarkdownText(FormatSide(m, true)) + " | " + FormatChange(m) + " |";
  if (banded) *out += " " + MarkdownText(FormatBand(m)) + " |";
  *out += "\n";
}

}  // namespace

std::string MarkdownReport(const Verdict& v, size_t top) {
  return MarkdownReport(v, MakeDigest(v, top));
}

// The digest must come from this same verdict: its row, measure and breach numbers index the
// verdict's vectors unchecked.
std::string MarkdownReport(const Verdict& v, const Digest& d) {
  std::string out = "### Performance verdict: " + VerdictLine(v) + "\n\n";
  // Only this branch reads v.history; night 0 is the oldest.
  if (v.Banded())
    out += "Current " + MarkdownText(v.currentDir) + " against the median of " +
           std::to_string(v.Nights()) + " nights, " + MarkdownText(v.history->Dir(0)) + " to " +
           MarkdownText(v.referenceDir) + ".\n\n";
  else
    out += "Current " + MarkdownText(v.currentDir) + " against reference " +
           MarkdownText(v.referenceDir) + ".\n\n";
  out += "Rules: " + MarkdownText(RulesText(v)) + ".\n\n";
  out += "Noise: " + MarkdownText(NoiseText(v)) + ".\n\n";
  if (!v.findings.empty()) {
    out += "| # | Finding | Kind | Score |\n|---:|---|---|---:|\n";
    for (size_t i = 0; i < v.findings.size(); ++i) {
      const Finding& f = v.findings[i];
      char score[32];
      std::snprintf(score, sizeof score, "%.1f", f.score);
      out += "| " + std::to_string(i + 1) + " | " + MarkdownText(FindingText(f)) + " | " +
             FindingKindName(f.kind) + " | " + score + " |\n";
    }
    // The blank line ends the findings table; without it the next header would be taken as one
    // more of its rows.
    out += "\n";
  }
  out += "| Level | Comparable | New | Gone | Breaches |\n|---|---:|---:|---:|---:|\n";
  for (const LevelResult& l : v.levels) {
    // The dashboard has no line in this table, but the loops below do not skip it.
    if (l.level == Level::kDashBoard) continue;
    out += "| " + LevelTitle(l.level) + " | " + std::to_string(l.comparable) + " | " +
           std::to_string(l.added) + " | " + std::to_string(l.gone) + " | " +
           std::to_string(l.breaches) + " |\n";
  }
  out += "\n| Geometric mean of current/" + std::string(ReferenceLabel(v)) +
         " | Level | Ratio | Rows |\n|---|---|---:|---:|\n";
  for (const LevelResult& l : v.levels) {
    for (const GeometricMean& g : l.geometricMeans) {
      char ratio[32];
      // A ratio of 1.0500 means that current is 5% above the reference in the geometric mean.
      std::snprintf(ratio, sizeof ratio, "%.4f", g.ratio);
      out += "| " + MarkdownText(g.measure) + " | " + SpecOf(l.level).name + " | " + ratio + " | " +
             std::to_string(g.rows) + " |\n";
    }
  }
  const std::string head =
      v.Banded()
          ? "| | Key | Measure | Median | Current | Change | Noise band |\n"
            "|---|---|---|---:|---:|---:|---:|\n"
          : "| | Key | Measure | Reference | Current | Change |\n|---|---|---|---:|---:|---:|\n";
  size_t shown = 0;  // breaches in the tables below
  for (const LevelResult& l : v.levels) {
    const LevelDigest& ld = d.At(l.level);
    // A level with only row breaches still gets its table.
    if (ld.regressions.empty() && !ld.rowBreaches) continue;
    out += "\n#### Top regressions: " + LevelTitle(l.level) + "\n\n" + head;
    for (const RankedChange& rc : ld.regressions)
      MeasureRow(&out, v.Banded(), l, l.rows[rc.row], l.rows[rc.row].measures[rc.measure]);
    // Both are counts. With 3 breaches among the top regressions and 2 row breaches, this level
    // adds 5; if the verdict holds 12 and no other level adds any, the closing line says "5 of
    // 12".
    shown += ld.topBreaches + ld.rowBreaches;
    // This list spans all levels and holds positions in v.breaches, so those of other levels are
    // passed over.
    for (size_t i : d.rowBreaches) {
      if (v.breaches[i].level != l.level) continue;
      const RowResult& row = l.rows[v.breaches[i].row];
      // A row breach has no figures: three blank cells, and a fourth when banded, keep the row as
      // wide as the header.
      out += "| **breach** | " + MarkdownText(KeyText(row)) + " | (row " +
             RowStatusName(row.status) + ") | | | |" + (v.Banded() ? " |\n" : "\n");
    }
  }
  // The tables show the worst few; every breach is in exactly one finding.
  if (shown < v.breaches.size())
    out += "\n" + std::to_string(shown) + " of " + std::to_string(v.breaches.size()) +
           " breaches shown; all in the findings above and in --json.\n";
  return out;
}

}  // namespace verdict
