// The verdict as JUnit XML, for the test-report views of CI systems: one
// testsuite per level, one testcase per row with a breach, holding a failure
// for each of its breaches (measure, reference, current, change, band, rule
// in the message); the rows without a breach summed up in one passing
// testcase per level, so that a night of many rows stays a small file.
#pragma once

#include <ostream>
#include <string>

#include "Verdict.h"

namespace verdict {

void WriteJUnitReport(const Verdict& verdict, std::ostream& out);
std::string JUnitReport(const Verdict& verdict);

}  // namespace verdict
