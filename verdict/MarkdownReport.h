// The digest as Markdown for a merge-request comment: the verdict line, the
// counts per level, the geometric means, the breaches and the top regressions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Verdict.h"

namespace verdict {

std::string MarkdownReport(const Verdict& verdict, size_t top);
// Log text made inert in a Markdown table cell: control characters dropped,
// markup characters escaped, "<", ">" and "&" as entities.
std::string MarkdownText(std::string_view text);

}  // namespace verdict
