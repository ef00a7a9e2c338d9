// The verdict as JUnit XML, for the test-report views of CI systems: one
// testsuite per level, one testcase per finding (in the suite of the level
// whose rows it counts; per row with a breach when the findings are not
// built), holding a failure for each of its breaches (row, measure,
// reference, current, change, band in the message, the rule in the text);
// the rows without a breach summed up in one passing testcase per level, so
// that a night of many rows stays a small file.
#pragma once

#include <ostream>
#include <string>

#include "Digest.h"
#include "Verdict.h"

namespace verdict {

void WriteJUnitReport(const Verdict& verdict, std::ostream& out);
// The same from the digest the other reports render (its rows with a breach).
void WriteJUnitReport(const Verdict& verdict, const Digest& digest, std::ostream& out);
std::string JUnitReport(const Verdict& verdict);

}  // namespace verdict
