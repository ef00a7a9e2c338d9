// Fuzz target for the verdict's reader of summary files: the input is read as
// a table of each level and as a dashboard, the run is judged against itself
// and against an empty run, and every report is made. Whatever the bytes,
// nothing may crash, a run judged against itself has no breach, the JSON
// parses back, and the file reader's line by line pass gives the level that
// the table of split lines gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "ConsoleReport.h"
#include "CsvReport.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "MarkdownReport.h"
#include "Verdict.h"

namespace {

// The same level from both passes: rows, keys and figures bit for bit.
void ExpectSame(const verdict::LevelTable& a, const verdict::LevelTable& b) {
  if (a.measures != b.measures || a.rows.size() != b.rows.size() || a.lines != b.lines ||
      a.keylessLines != b.keylessLines)
    std::abort();
  for (size_t r = 0; r < a.rows.size(); ++r) {
    const verdict::KeyedRow &x = a.rows[r], &y = b.rows[r];
    if (x.key != y.key || x.occurrences != y.occurrences || x.values.size() != y.values.size())
      std::abort();
    for (size_t m = 0; m < x.values.size(); ++m) {
      const verdict::Amount &p = x.values[m], &q = y.values[m];
      if (p.present != q.present || p.text != q.text || p.ratio != q.ratio ||
          std::memcmp(&p.value, &q.value, sizeof p.value) != 0 || p.cell.str() != q.cell.str())
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace verdict;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Run run, empty;
  std::string error;
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    CsvTable csv;
    const bool hasHeader = spec.level != Level::kDashBoard;
    ParseSummaryText(text, hasHeader, &csv);
    for (const auto& row : csv.rows)
      for (const std::string& cell : row) ParseFigure(cell);
    LevelTable lines;
    std::string why;
    const bool read = ParseLevelText(spec, text, &lines, &why);
    if (!BuildLevelTable(spec, csv, &run.levels[l], &error)) {
      // A table without its key columns: a valid empty one in its place.
      CsvTable none;
      none.header = spec.keyColumns;
      BuildLevelTable(spec, none, &run.levels[l], &error);
      if (read) std::abort();  // a missing key column is missed by neither
    } else if (read) {
      ExpectSame(run.levels[l], lines);
    }
    CsvTable none;
    none.header = spec.keyColumns;
    BuildLevelTable(spec, none, &empty.levels[l], &error);
  }
  const ToleranceRules rules;
  const Verdict self = Compare(run, run, rules);
  if (!self.breaches.empty()) std::abort();
  for (const Verdict& v : {self, Compare(run, empty, rules), Compare(empty, run, rules)}) {
    std::ostringstream console;
    WriteConsoleReport(v, {5, true}, console);
    CsvReport(v);
    HtmlReport(v, 5);
    MarkdownReport(v, 5);
    if (nlohmann::json::parse(JsonReport(v), nullptr, false).is_discarded()) std::abort();
  }
  return 0;
}
