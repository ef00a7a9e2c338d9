// The summary output of a run: ".CaseStudies.csv", ".Steps.csv",
// ".StepsDashBoard.csv" and ".DashBoard.csv" in the site's output directory.
#pragma once

#include <string>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTListValZOTechGet_var.h"

class ZOTechAttribute;
class ZOTechSet;
class ZOTOPAMeasure_StepsStream;

// Where the summary file of `suffix` goes in the site's output directory.
std::string ZOTOPAMeasure_SummaryPath(const VizoDuvo& site, std::string_view suffix);

// Builds the four tables one after the other from the run's case studies and
// collected CSI sets and writes each file atomically, as it is built (the
// steps table as it is produced, never held whole). The "StepsDashBoard" set
// and the "DashBoard" record the differential output compares are left in
// `stepsDashBoard` and `dashBoard` (earlier ones dropped first). A file that
// cannot be written, or a table that cannot be built, prints its line and
// counts a failure of the site; a table the later ones need ends the output
// there. May throw ZOTError or std::bad_alloc. With `steps`, the steps
// tables come from the rows it took as the logs were summed (its file put in
// place at its turn, or dropped when the output ends before) and
// `collectedCSI` is not read.
void ZOTOPAMeasure_WriteSummary(VizoDuvo& site, ZOTechSet& caseStudies,
                                const ZOTListValZOTechGet_var& collectedCSI,
                                ZOTOPAMeasure_StepsStream* steps, ZOTechSet*& stepsDashBoard,
                                ZOTechAttribute*& dashBoard);
