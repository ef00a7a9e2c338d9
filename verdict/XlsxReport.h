// The verdict and the run's own tables as one formatted workbook: a first
// sheet with the verdict line and its breaches, then one sheet per table of
// the current run (the four summary files and, when the run was compared
// with a reference, its three differential files). Cells keep what the files
// hold: the files' formulas stay formulas (the spreadsheet evaluates them),
// numbers are numbers, the rest text. Variation columns (the differential
// formulas) and shares ("%" columns) are shown as percentages with a colour
// scale on the variations; header rows are frozen and carry an auto-filter.
// A table longer than a sheet holds is cut, and the first sheet says so.
#pragma once

#include <ostream>

#include "Verdict.h"

namespace verdict {

// Writes the workbook's bytes to `out` (it is built in a temporary file under
// $TMPDIR first); sets `out`'s failbit when it cannot be built.
void WriteXlsxReport(const Verdict& verdict, std::ostream& out);

}  // namespace verdict
