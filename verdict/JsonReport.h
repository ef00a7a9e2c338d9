// The whole verdict as JSON (layout in the README, "The verdict's JSON").
#pragma once

#include <ostream>
#include <string>

#include "Verdict.h"

namespace verdict {

// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
void WriteJsonReport(const Verdict& verdict, std::ostream& out);
std::string JsonReport(const Verdict& verdict);

}  // namespace verdict
