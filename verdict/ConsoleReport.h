// The console digest: counts per level, geometric means, the dashboard's
// figures, the top regressions and improvements per level, the breaches.
#pragma once

#include <cstddef>
#include <ostream>

#include "Verdict.h"

namespace verdict {

struct ConsoleOptions {
  size_t top = 10;      // rows per top list
  bool colour = false;  // ANSI colours (the caller decides: a terminal and no NO_COLOR)
};

void WriteConsoleReport(const Verdict& verdict, const ConsoleOptions& options, std::ostream& out);

// The rules the run was judged with: the tolerance file and its rule count,
// or the default rule.
std::string RulesText(const Verdict& verdict);

// "no breach: exit 0" or "5 breaches (case 3, casestep 2): exit 3".
std::string VerdictLine(const Verdict& verdict);

}  // namespace verdict
