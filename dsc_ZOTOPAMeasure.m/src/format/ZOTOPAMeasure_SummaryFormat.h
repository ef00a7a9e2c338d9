// The formats of the summary files as the module's records hold them: the
// date pattern, quoted cells, the case-study creation time, and how each
// dashboard row (format/ZOTOPAMeasure_Columns.h) is typed in the
// "DashBoard" record.
#pragma once

#include <string_view>

#include "ZOTechMeta.h"
#include "format/ZOTOPAMeasure_Columns.h"
#include "format/ZOTOPAMeasure_CsvCell.h"

// Every date of the summary and differential files, for ZOTTime's
// ConvertToString: "2026 W51 D24 10h 30mn 00s - Thursday 24 December.".
inline constexpr char kZOTSummaryDatePattern[] = "%Y W%W D%d %Hh %Mmn %Ss - %A %d %B.";

// A case study's creation time (seconds since the epoch) in its record.
const ZOTechMeta& ZOTOPAMeasure_WasCreatedMeta();

// The kind of value of the row labelled `label`.
ZOTOPAMeasure_DashBoardValue ZOTOPAMeasure_DashBoardValueOf(std::string_view label);
// The record's descriptor of the row labelled `label`: a double for a ratio,
// a 64-bit integer, or a text.
ZOTechMeta ZOTOPAMeasure_DashBoardMeta(std::string_view label);
