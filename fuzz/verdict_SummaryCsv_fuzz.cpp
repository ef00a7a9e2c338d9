// Fuzz target for the verdict's reader of summary files: the input is read as
// a table of each level and as a dashboard, the run is judged against itself
// and against an empty run, and every report is made. Whatever the bytes,
// nothing may crash, a run judged against itself has no breach, and the JSON
// parses back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    if (!BuildLevelTable(spec, csv, &run.levels[l], &error)) {
      // A table without its key columns: a valid empty one in its place.
      CsvTable none;
      none.header = spec.keyColumns;
      BuildLevelTable(spec, none, &run.levels[l], &error);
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
