// The console digest: counts per level, geometric means, the dashboard's
// figures, the top regressions and improvements per level, the breaches.
#pragma once

#include <cstddef>
#include <ostream>

#include "Digest.h"
#include "Verdict.h"

namespace verdict {

struct ConsoleOptions {
  size_t top = 10;      // rows per top list
  bool colour = false;  // ANSI colours (the caller decides: a terminal and no NO_COLOR)
};

void WriteConsoleReport(const Verdict& verdict, const ConsoleOptions& options, std::ostream& out);
// The same from the digest the other reports render (its top lists).
void WriteConsoleReport(const Verdict& verdict, const Digest& digest, bool colour,
                        std::ostream& out);

}  // namespace verdict
