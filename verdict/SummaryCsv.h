// Reading the module's summary files (".CaseStudies.csv", ".Steps.csv",
// ".StepsDashBoard.csv", ".DashBoard.csv") as rows of cells.
//
// The files follow the module's writing conventions: every cell, the last one
// included, is followed by a comma; ratios are written as "=a/b" formulas; a
// label may stand in one pair of double quotes ("Duration(ms)"); a cell that
// holds other double quotes is quoted the RFC 4180 way ("a""b"). The reader
// also accepts plain RFC 4180 lines (no comma after the last cell).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verdict {

// One file: its header (empty for the dashboard, which has none) and its data
// lines, each with its 1-based line number in the file.
struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> lineNumbers;
};

// Splits one line (without its line end) into cells, RFC 4180 quoting first.
// A cell that opens a quote it does not close properly (such as "1 of a log
// value split at its comma) is taken as written up to the next comma.
std::vector<std::string> SplitSummaryLine(std::string_view line);

// Splits at every comma, then removes one pair of surrounding double quotes
// from each cell: how files written before quoting was introduced hold texts
// with quotes of their own.
std::vector<std::string> SplitSummaryLineRaw(std::string_view line);

// Reads a whole file. With `hasHeader`, the first line names the columns and
// a data line whose cell count differs from the header's is read again with
// SplitSummaryLineRaw when that gives the header's count. Empty lines are
// skipped. Returns false with `error` set when the file cannot be read.
bool ReadSummaryFile(const std::string& path, bool hasHeader, CsvTable* table, std::string* error);
bool ParseSummaryText(std::string_view text, bool hasHeader, CsvTable* table);

// The value of one cell as a figure.
struct Figure {
  enum class Kind { kEmpty, kNumber, kText };
  Kind kind = Kind::kEmpty;
  double value = 0;      // the number; for a ratio, numerator / denominator (0 when it is 0)
  bool ratio = false;    // the cell was "=a/b"
  double numerator = 0;  // of a ratio
  double denominator = 0;
  std::string text;  // the cell, for kText
};

// "1500" and "-5" are numbers, "=40/160" a ratio, "" empty; anything else
// (such as "n/a" or "12ms") is text.
Figure ParseFigure(std::string_view cell);

}  // namespace verdict
