// One self-contained HTML page: the digest (counts, breaches, geometric means,
// dashboard, top changes) and an inline SVG bar chart of the largest changes
// per measure. No script, no outside resource; printable.
#pragma once

#include <cstddef>
#include <string>

#include "Digest.h"
#include "Verdict.h"

namespace verdict {

std::string HtmlReport(const Verdict& verdict, size_t top);
// The same from the digest the other reports render.
std::string HtmlReport(const Verdict& verdict, const Digest& digest);

}  // namespace verdict
