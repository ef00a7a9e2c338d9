// The names of the files a run writes: the base name, then one suffix per
// summary or differential table, in the output directory.
#pragma once

#include <string_view>

#include "ZOTUnicodeString.h"

// The base name of every output file: "XUP_LOG_NAME" when set, else
// "ZOTOPAMeasure"; read once per process.
const ZOTUnicodeString& ZOTOPAMeasure_BaseName();

// The suffixes of the summary tables, which a reference run is read from.
inline constexpr std::string_view kZOTCaseStudiesSuffix = ".CaseStudies.csv";
inline constexpr std::string_view kZOTStepsSuffix = ".Steps.csv";
inline constexpr std::string_view kZOTStepsDashBoardSuffix = ".StepsDashBoard.csv";
inline constexpr std::string_view kZOTDashBoardSuffix = ".DashBoard.csv";

// The suffixes of the differential tables.
inline constexpr std::string_view kZOTDifferentialCaseStudiesSuffix =
    ".Differential_CaseStudies.csv";
inline constexpr std::string_view kZOTDifferentialStepsDashBoardSuffix =
    ".Differential_StepsDashBoard.csv";
inline constexpr std::string_view kZOTDifferentialDashBoardSuffix = ".Differential_DashBoard.csv";

class VizoDuvo;

// The output file `suffix` of `site` lost because memory ran out while it
// was built or written (std::bad_alloc, or a record, set or index that could
// not be made): one line names it as a file that could not be written, with
// the reason, and the site counts the failure. Allocates nothing.
void ZOTOPAMeasure_OutputLostToMemory(VizoDuvo& site, std::string_view suffix);
