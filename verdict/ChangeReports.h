// The reports of the change points over the kept nights: the console digest,
// JSON, CSV, Markdown and a self-contained HTML page with each change's
// trend line. Changes come newest night first, one line per group; outliers
// after the changes of their night.
//
// JSON: {"nights": [directory names, oldest first], "min_segment", "change_p",
// "series", "changes": [{"night", "kind" ("change" or "outlier"), "scope"
// ("step", "case", "row"), "level", "key" {column: value}, "measures"
// [{"measure", "rows", "before", "after", "change"}], "rows", "rows_present",
// "before", "after", "change", "p", "nights_since"}]}. `change` is a
// fraction (0.1 for +10%), null when the level before was 0.
//
// CSV, one line per series and change:
//   change,night,kind,scope,level,Framework,TestCases,DataURL,With,Category,Type,Name,
//   measure,before,after,change,p
// `change` (the first column) numbers the group as in the JSON array, from 1.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "Changes.h"

namespace verdict {

// The night's name as reported: its directory's last component.
std::string NightName(const History& history, int night);

void WriteChangesConsole(const ChangeReport& report, size_t top, std::ostream& out);
void WriteChangesJson(const ChangeReport& report, std::ostream& out);
void WriteChangesCsv(const ChangeReport& report, std::ostream& out);
void WriteChangesMarkdown(const ChangeReport& report, size_t top, std::ostream& out);
// Trend lines for the first `top` changes; the rest listed in a table.
void WriteChangesHtml(const ChangeReport& report, size_t top, std::ostream& out);

}  // namespace verdict
