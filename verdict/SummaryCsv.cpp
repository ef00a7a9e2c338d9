#include "SummaryCsv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "InputFile.h"

namespace verdict {

std::vector<std::string> SplitSummaryLine(std::string_view line) {
  std::vector<std::string> cells;
  size_t pos = 0;
  const size_t n = line.size();
  while (pos < n) {
    const size_t start = pos;
    std::string cell;
    bool quotedOk = false;
    if (line[pos] == '"') {
      // A quoted cell: "" stands for one quote; the closing quote must be
      // followed by a comma or the end of the line.
      size_t i = pos + 1;
      while (i < n) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          quotedOk = i + 1 == n || line[i + 1] == ',';
          break;
        }
        cell += line[i++];
      }
      if (quotedOk) pos = i + 1;
    }
    if (!quotedOk) {
      const size_t comma = line.find(',', start);
      const size_t end = comma == std::string_view::npos ? n : comma;
      cell.assign(line.substr(start, end - start));
      pos = end;
    }
    cells.push_back(std::move(cell));
    if (pos < n) ++pos;  // the comma after the cell
  }
  return cells;
}

std::vector<std::string> SplitSummaryLineRaw(std::string_view line) {
  std::vector<std::string> cells;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t comma = line.find(',', pos);
    if (comma == std::string_view::npos) comma = line.size();
    std::string_view cell = line.substr(pos, comma - pos);
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
      cell = cell.substr(1, cell.size() - 2);
    cells.emplace_back(cell);
    pos = comma + 1;
  }
  return cells;
}

bool ParseSummaryText(std::string_view text, bool hasHeader, CsvTable* table) {
  *table = CsvTable{};
  bool headerDone = !hasHeader;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> cells = SplitSummaryLine(line);
    if (!headerDone) {
      table->header = std::move(cells);
      headerDone = true;
      continue;
    }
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
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(*value);
}

}  // namespace

Figure ParseFigure(std::string_view cell) {
  Figure f;
  const std::string_view s = Trim(cell);
  if (s.empty()) return f;
  if (s.front() == '=') {
    const std::string_view body = s.substr(1);
    const size_t slash = body.find('/');
    double a = 0, b = 0;
    if (slash == std::string_view::npos) {
      if (ParseNumber(body, &a)) {
        f.kind = Figure::Kind::kNumber;
        f.value = a;
        return f;
      }
    } else if (ParseNumber(body.substr(0, slash), &a) && ParseNumber(body.substr(slash + 1), &b)) {
      f.kind = Figure::Kind::kNumber;
      f.ratio = true;
      f.numerator = a;
      f.denominator = b;
      f.value = b != 0 ? a / b : 0;
      return f;
    }
  } else if (ParseNumber(s, &f.value)) {
    f.kind = Figure::Kind::kNumber;
    return f;
  }
  f.kind = Figure::Kind::kText;
  f.value = 0;
  f.text.assign(cell);
  return f;
}

}  // namespace verdict
