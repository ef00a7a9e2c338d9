// The formats of the summary files, in one place for the tables that write
// them and for the readers of a reference run: the date pattern, quoted
// cells, the case-study creation time, and the dashboard's rows (their
// labels and how each value is typed in the "DashBoard" record).
#pragma once

#include <string_view>

#include "ZOTechMeta.h"

// Every date of the summary and differential files, for ZOTTime's
// ConvertToString: "2026 W51 D24 10h 30mn 00s - Thursday 24 December.".
inline constexpr char kZOTSummaryDatePattern[] = "%Y W%W D%d %Hh %Mmn %Ss - %A %d %B.";

// `text` without one pair of surrounding double quotes, when it has one.
inline std::string_view ZOTOPAMeasure_TrimQuotePair(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// The comma-ended cells of a summary line, one after the other; text after
// the last comma is no cell. A comma inside double quotes ends a cell too:
// the module writes no cell holding a comma.
class ZOTOPAMeasure_CellSplitter {
 public:
  explicit ZOTOPAMeasure_CellSplitter(std::string_view line) : line_(line) {}
  // Sets `cell` to the next cell (without its comma); false when none is left.
  bool Next(std::string_view& cell) {
    const size_t comma = line_.find(',', start_);
    if (comma == std::string_view::npos) return false;
    cell = line_.substr(start_, comma - start_);
    start_ = comma + 1;
    return true;
  }

 private:
  std::string_view line_;
  size_t start_ = 0;
};

// A case study's creation time (seconds since the epoch) in its record.
const ZOTechMeta& ZOTOPAMeasure_WasCreatedMeta();

// How a dashboard row's value is held in the "DashBoard" record.
enum class ZOTOPAMeasure_DashBoardValue {
  kRatio,    // "=a/b" in the file, the double a/b in the record
  kInteger,  // an integer, or "=a/b" of which the record keeps a
  kText,     // a text, kept as it is
};

// The labels of the dashboard's rows of a fixed label. The two elucidation
// ratios are also named so in the case-study columns and their differential.
inline constexpr std::string_view kZOTElucidationELPS = "ElucidationELPS";
inline constexpr std::string_view kZOTElucidationCPU = "ElucidationCPU";
inline constexpr std::string_view kZOTDurationLabel = "Duration(ms)";
inline constexpr std::string_view kZOTCaseStudiesLabel = "#CaseStudies";
inline constexpr std::string_view kZOTMeasuresLabel = "#Measures";
inline constexpr std::string_view kZOTTypeOfMeasuresLabel = "#TypeOfMeasures";
inline constexpr std::string_view kZOTWhenReportLabel = "When report";

// The dashboard's rows of a fixed label, in the order they are written.
// Every other row (the sums of the case-study columns, "Mean_" and
// "Steps_" rows) holds an integer.
struct ZOTOPAMeasure_DashBoardRow {
  std::string_view label;
  ZOTOPAMeasure_DashBoardValue value;
};
inline constexpr ZOTOPAMeasure_DashBoardRow kZOTDashBoardRows[] = {
    {kZOTElucidationELPS, ZOTOPAMeasure_DashBoardValue::kRatio},
    {kZOTDurationLabel, ZOTOPAMeasure_DashBoardValue::kInteger},
    {kZOTCaseStudiesLabel, ZOTOPAMeasure_DashBoardValue::kInteger},
    {kZOTMeasuresLabel, ZOTOPAMeasure_DashBoardValue::kInteger},
    {kZOTTypeOfMeasuresLabel, ZOTOPAMeasure_DashBoardValue::kInteger},
    {kZOTWhenReportLabel, ZOTOPAMeasure_DashBoardValue::kText},
    {kZOTElucidationCPU, ZOTOPAMeasure_DashBoardValue::kRatio},
};

// The kind of value of the row labelled `label`.
ZOTOPAMeasure_DashBoardValue ZOTOPAMeasure_DashBoardValueOf(std::string_view label);
// The record's descriptor of the row labelled `label`: a double for a ratio,
// a 64-bit integer, or a text.
ZOTechMeta ZOTOPAMeasure_DashBoardMeta(std::string_view label);
