/*
 * Writes the verdict as CSV, one line per measure of each row. Level and key cells are built once
 * per row and repeated before each of its measures, and the text goes to the stream after each
 * row. CsvReport runs the same writer into a string. Key values, measure names and figures pass
 * through CsvCell; the other cells are numbers and fixed words.
 */
#include "CsvReport.h"

#include <algorithm>
#include <sstream>

#include "Format.h"

namespace verdict {

// Inside a quoted cell each double quote is doubled: say "hi" becomes "say ""hi""".
std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

std::string Side(const MeasureResult& m, bool current) {
  const bool present = current ? m.currentPresent : m.referencePresent;
  const std::string& text = current ? m.currentText : m.referenceText;
  // An absent figure is an empty cell, not 0, which would read as a measured zero.
  if (!present) return "";
  if (!text.empty()) return text;
  return PlainNumber(current ? m.current : m.reference);
}

// Against earlier nights: nights,median,mad,min,max,band_low,band_high,band.
std::string BandCells(const MeasureResult& m) {
  // Eight commas for the eight band columns: each path of this function must give that many, or
  // the line no longer fits the header.
  if (!m.band) return ",,,,,,,,";
  const SeriesStats& s = m.band->stats;
  std::string out = "," + std::to_string(s.nights) + "," + PlainNumber(s.median) + "," +
                    PlainNumber(s.mad) + "," + PlainNumber(s.min) + "," + PlainNumber(s.max);
  if (m.band->state == BandState::kFewNights)
    out += ",,";
  else
    out += "," + PlainNumber(m.band->band.low) + "," + PlainNumber(m.band->band.high);
  return out + "," + BandStateName(m.band->state);
}

}  // namespace

void WriteCsvReport(const Verdict& v, std::ostream& stream) {
  const std::vector<std::string>& keyColumns = RuleKeyColumns();
  std::string out = "level";
  for (const std::string& k : keyColumns) out += "," + k;
  out += ",measure,reference,current,change,status,state,breach,rule_line";
  if (v.Banded()) out += ",nights,median,mad,min,max,band_low,band_high,band";
  out += "\r\n";
  for (const LevelResult& l : v.levels) {
    const LevelSpec& spec = SpecOf(l.level);
    for (const RowResult& row : l.rows) {
      std::string prefix = spec.name;
      for (const std::string& k : keyColumns) {
        // row.key runs parallel to the level's own key columns, so the position found here also
        // picks the value. A column the level does not have stays empty.
        const auto it = std::find(spec.keyColumns.begin(), spec.keyColumns.end(), k);
        prefix += ",";
        if (it != spec.keyColumns.end())
          prefix += CsvCell(row.key[static_cast<size_t>(it - spec.keyColumns.begin())]);
      }
      for (const MeasureResult& m : row.measures) {
        out += prefix;
        out += "," + CsvCell(l.measures[m.measure]);
        out += "," + CsvCell(Side(m, false));
        out += "," + CsvCell(Side(m, true));
        out += "," + (m.outcome.change ? PlainNumber(*m.outcome.change) : std::string());
        out += std::string(",") + RowStatusName(row.status);
        out += std::string(",") + StateName(m.outcome.state);
        out += m.outcome.state == MeasureState::kBreach ? ",measure" : (row.breach ? ",row" : ",");
        // Follows the choice made for `breach`: a row breach names the row's rule, everything else
        // the measure's.
        out += "," + std::to_string(row.breach && m.outcome.state != MeasureState::kBreach
                                        ? row.ruleLine
                                        : m.ruleLine);
        if (v.Banded()) out += BandCells(m);
        out += "\r\n";
      }
      // Handed on row by row: a large run is never held as one text.
      stream << out;
      out.clear();
    }
  }
  // Without any rows the header is still waiting in `out`; otherwise nothing is left to write.
  stream << out;
}

std::string CsvReport(const Verdict& v) {
  std::ostringstream out;
  WriteCsvReport(v, out);
  return out.str();
}

}  // namespace verdict
