/*
 * Turns summary text into tables of string cells, and single cells into figures. ReadSummaryFile
 * loads a file and hands its text to ParseSummaryText, which splits each line in quoted mode and
 * tries raw mode when the cell count disagrees with the header. Cells stay text in the table;
 * ParseFigure decides one by one what they hold.
 */
#include "SummaryCsv.h"

#include <charconv>
#include <cmath>

#include "InputFile.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "format/ZOTOPAMeasure_SummaryLine.h"

namespace verdict {

namespace {

std::vector<std::string> Cells(std::string_view line, ZOTOPAMeasure_LineMode mode) {
  ZOTOPAMeasure_LineCells cells;
  cells.Split(line, mode);
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) out.emplace_back(cells[i]);
  return out;
}

}  // namespace

std::vector<std::string> SplitSummaryLine(std::string_view line) {
  return Cells(line, ZOTOPAMeasure_LineMode::kQuoted);
}

std::vector<std::string> SplitSummaryLineRaw(std::string_view line) {
  return Cells(line, ZOTOPAMeasure_LineMode::kRaw);
}

bool ParseSummaryText(std::string_view text, bool hasHeader, CsvTable* table) {
  *table = CsvTable{};
  // Without a header this starts true, so the first non-empty line is data and even an empty text
  // succeeds.
  bool headerDone = !hasHeader;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before empty lines are skipped, so the numbers stay those of the file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> cells = SplitSummaryLine(line);
    if (!headerDone) {
      table->header = std::move(cells);
      headerDone = true;
      continue;
    }
    // Under a five-column header, Op,Boolean,"1,024",7, gives four cells quoted and five raw, so
    // raw wins. When neither count fits, the quoted cells are kept and the row's length differs
    // from the header's.
    if (hasHeader && cells.size() != table->header.size()) {
      std::vector<std::string> raw = SplitSummaryLineRaw(line);
      if (raw.size() == table->header.size()) cells = std::move(raw);
    }
    table->rows.push_back(std::move(cells));
    table->lineNumbers.push_back(lineNumber);
  }
  return headerDone;
}

bool ReadSummaryFile(const std::string& path, bool hasHeader, CsvTable* table, std::string* error) {
  std::string text;
  if (!ReadInputFile(path, "", &text, error)) return false;
  if (!ParseSummaryText(text, hasHeader, table)) {
    *error = "\"" + path + "\" is empty (no header line)";
    return false;
  }
  return true;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole decimal number ("12", "-5", "+3", "12.5", "1e6"); false otherwise.
bool ParseNumber(std::string_view s, double* value) {
  s = Trim(s);
  // from_chars accepts no leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  // The end check refuses "12ms"; isfinite refuses "nan" and "inf", which from_chars reads.
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(*value);
}

}  // namespace

Figure ParseFigure(std::string_view cell) {
  Figure f;
  const std::string_view s = Trim(cell);
  if (s.empty()) return f;
  const ZOTOPAMeasure_Formula formula = ZOTOPAMeasure_ReadFormula(s);
  if (formula.formula) {
    double a = 0, b = 0;
    if (!formula.ratio) {
      if (ParseNumber(formula.numerator, &a)) {
        f.kind = Figure::Kind::kNumber;
        f.value = a;
        return f;
      }
    } else if (ParseNumber(formula.numerator, &a) && ParseNumber(formula.denominator, &b)) {
      f.kind = Figure::Kind::kNumber;
      f.ratio = true;
      f.numerator = a;
      f.denominator = b;
      // A zero denominator gives 0 instead of infinity or NaN; the denominator field still shows
      // it.
      f.value = b != 0 ? a / b : 0;
      return f;
    }
  } else if (ParseNumber(s, &f.value)) {
    f.kind = Figure::Kind::kNumber;
    return f;
  }
  f.kind = Figure::Kind::kText;
  // ParseNumber may have stored a value before failing, such as 12 for "12ms".
  f.value = 0;
  f.text.assign(cell);
  return f;
}

}  // namespace verdict
