// The digest as Markdown for a merge-request comment: the verdict line, the
// counts per level, the geometric means, the breaches and the top regressions.
#pragma once

#include <cstddef>
#include <string>

#include "Digest.h"
#include "Verdict.h"

namespace verdict {

std::string MarkdownReport(const Verdict& verdict, size_t top);
// The same from the digest the other reports render.
std::string MarkdownReport(const Verdict& verdict, const Digest& digest);

}  // namespace verdict
