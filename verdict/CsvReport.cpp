#include "CsvReport.h"

#include <algorithm>
#include <sstream>

#include "Format.h"

namespace verdict {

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
  if (!present) return "";
  if (!text.empty()) return text;
  return PlainNumber(current ? m.current : m.reference);
}

}  // namespace

void WriteCsvReport(const Verdict& v, std::ostream& stream) {
  const std::vector<std::string>& keyColumns = RuleKeyColumns();
  std::string out = "level";
  for (const std::string& k : keyColumns) out += "," + k;
  out += ",measure,reference,current,change,status,state,breach,rule_line\r\n";
  for (const LevelResult& l : v.levels) {
    const LevelSpec& spec = SpecOf(l.level);
    for (const RowResult& row : l.rows) {
      std::string prefix = spec.name;
      for (const std::string& k : keyColumns) {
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
        out += "," + std::to_string(row.breach && m.outcome.state != MeasureState::kBreach
                                        ? row.ruleLine
                                        : m.ruleLine);
        out += "\r\n";
      }
      // Handed on row by row: a large run is never held as one text.
      stream << out;
      out.clear();
    }
  }
  stream << out;
}

std::string CsvReport(const Verdict& v) {
  std::ostringstream out;
  WriteCsvReport(v, out);
  return out.str();
}

}  // namespace verdict
