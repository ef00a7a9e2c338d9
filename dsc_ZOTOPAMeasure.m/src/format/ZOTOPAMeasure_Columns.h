// The columns of the summary files and what each one measures, for the
// module's vocabularies (report_ZOTOPAMeasure's Get... lists are built from
// these tables) and for every reader of the files. A new column is one line
// here. Depends on the standard library only.
#pragma once

#include <string_view>

// What a column holds: a key text, another text, or a figure of one kind.
// Time and memory figures are compared on a ratio scale; shares and ratios
// ("%ELPS", "ElucidationCPU") are shown rather than judged.
enum class ZOTOPAMeasure_MeasureKind : unsigned char {
  kKey,
  kText,
  kTime,
  kMemory,
  kDisk,
  kCount,
  kShare,
};

struct ZOTOPAMeasure_Column {
  std::string_view name;
  ZOTOPAMeasure_MeasureKind kind;
};

namespace zot_columns {
using K = ZOTOPAMeasure_MeasureKind;
}  // namespace zot_columns

// The roles of a CSI row: one line of ".Steps.csv" after the test case.
inline constexpr ZOTOPAMeasure_Column kZOTCSIColumns[] = {
    {"Category", zot_columns::K::kKey},
    {"Type", zot_columns::K::kKey},
    {"Name", zot_columns::K::kKey},
    {"#Measures", zot_columns::K::kCount},
    {"MeanDepth", zot_columns::K::kCount},
    {"MinimalHistory", zot_columns::K::kCount},
    {"ELPS(ms)", zot_columns::K::kTime},
    {"CPU(ms)", zot_columns::K::kTime},
    {"MeanDisk(Bytes)", zot_columns::K::kDisk},
    {"MaxDisk(Bytes)", zot_columns::K::kDisk},
    {"#Errors", zot_columns::K::kCount},
    {"Ticks", zot_columns::K::kTime},
    {"WorkingSetDelta", zot_columns::K::kMemory},
    {"ObjCreated", zot_columns::K::kCount},
    {"ObjDeleted", zot_columns::K::kCount},
    {"DLL(Delta)", zot_columns::K::kCount},
    {"HeapBytes", zot_columns::K::kMemory},
};

// The key columns of ".CaseStudies.csv", in file order.
inline constexpr ZOTOPAMeasure_Column kZOTCaseStudyKeyColumns[] = {
    {"Framework", zot_columns::K::kKey}, {"TestCases", zot_columns::K::kKey},
    {"DataURL", zot_columns::K::kKey},   {"Where", zot_columns::K::kKey},
    {"How", zot_columns::K::kKey},       {"What", zot_columns::K::kKey},
    {"With", zot_columns::K::kKey},      {"When", zot_columns::K::kKey},
    {"Why", zot_columns::K::kKey},       {"Who", zot_columns::K::kKey},
};

// The value columns of ".CaseStudies.csv", in file order.
inline constexpr ZOTOPAMeasure_Column kZOTCaseStudyValueColumns[] = {
    {"Elapsed_ms", zot_columns::K::kTime},
    {"CPU_ms", zot_columns::K::kTime},
    {"Modules", zot_columns::K::kCount},
    {"GetPLXLevel", zot_columns::K::kCount},
    {"ElucidationRoots", zot_columns::K::kCount},
    {"ElucidationMeasures", zot_columns::K::kCount},
    {"ElucidationELPS", zot_columns::K::kShare},
    {"ElucidationCPU", zot_columns::K::kShare},
    {"ElucidationTicks", zot_columns::K::kShare},
    {"Lucid_Elapsed", zot_columns::K::kTime},
    {"Lucid_CPU", zot_columns::K::kTime},
    {"Lucid_Ticks", zot_columns::K::kTime},
    {"WorkingSetGlobalPEAK", zot_columns::K::kMemory},
    {"DataURLBytes", zot_columns::K::kDisk},
    {"HeapBytesPEAK", zot_columns::K::kMemory},
    {"HeapLeakBytesPEAK", zot_columns::K::kMemory},
    {"Ticks", zot_columns::K::kTime},
    {"#Errors", zot_columns::K::kCount},
    {"ObjectBytes", zot_columns::K::kMemory},
    {"ModulesBytes", zot_columns::K::kMemory},
};

// The values a log's case-study record may carry (the value keys), in
// the order the reader looks them up; they are all case-study columns but
// two leak counts.
inline constexpr ZOTOPAMeasure_Column kZOTValueKeyColumns[] = {
    {"Elapsed_ms", zot_columns::K::kTime},
    {"CPU_ms", zot_columns::K::kTime},
    {"GetPLXLevel", zot_columns::K::kCount},
    {"WorkingSetGlobalPEAK", zot_columns::K::kMemory},
    {"HeapBytesPEAK", zot_columns::K::kMemory},
    {"HeapLeakBytesPEAK", zot_columns::K::kMemory},
    {"HeapLeakNbBlocksPEAK", zot_columns::K::kMemory},
    {"HeapLeakNbPEAK", zot_columns::K::kMemory},
    {"ElucidationRoots", zot_columns::K::kCount},
    {"ElucidationMeasures", zot_columns::K::kCount},
    {"ElucidationCPU", zot_columns::K::kShare},
    {"ElucidationELPS", zot_columns::K::kShare},
    {"ElucidationTicks", zot_columns::K::kShare},
    {"Lucid_CPU", zot_columns::K::kTime},
    {"Lucid_Elapsed", zot_columns::K::kTime},
    {"Lucid_Ticks", zot_columns::K::kTime},
    {"Ticks", zot_columns::K::kTime},
    {"Modules", zot_columns::K::kCount},
    {"ModulesBytes", zot_columns::K::kMemory},
    {"DataURLBytes", zot_columns::K::kDisk},
};

// The value columns of ".StepsDashBoard.csv" (after its step key), in file
// order.
inline constexpr ZOTOPAMeasure_Column kZOTStepsDashBoardValueColumns[] = {
    {"#Measures", zot_columns::K::kCount},        {"#Errors", zot_columns::K::kCount},
    {"ELPS(ms)", zot_columns::K::kTime},          {"CPU(ms)", zot_columns::K::kTime},
    {"MeanDisk(Bytes)", zot_columns::K::kDisk},   {"MaxDisk(Bytes)", zot_columns::K::kDisk},
    {"HeapBytes", zot_columns::K::kMemory},       {"Ticks", zot_columns::K::kTime},
    {"WorkingSetDelta", zot_columns::K::kMemory}, {"DLL(Delta)", zot_columns::K::kCount},
    {"ObjCreated", zot_columns::K::kCount},       {"ObjDeleted", zot_columns::K::kCount},
};

// The percentage columns of ".StepsDashBoard.csv", written "=a/b", each with
// the value column it is a share of.
struct ZOTOPAMeasure_Percentage {
  ZOTOPAMeasure_Column column;
  std::string_view base;
};
inline constexpr ZOTOPAMeasure_Percentage kZOTStepsDashBoardPercentages[] = {
    {{"%ELPS", zot_columns::K::kShare}, "ELPS(ms)"},
    {{"%CPU", zot_columns::K::kShare}, "CPU(ms)"},
    {{"%NbMeasures", zot_columns::K::kShare}, "#Measures"},
};

// The step measures ".Differential_StepsDashBoard.csv" compares, in its
// column order; the shares among them are written "=a/b".
inline constexpr std::string_view kZOTStepsDifferentialColumns[] = {
    "#Measures", "ELPS(ms)", "CPU(ms)", "#Errors", "%ELPS", "%CPU", "%NbMeasures",
};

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
// Every other row holds an integer: the sums of the case-study columns
// under their own names, and rows labelled with kZOTMeanPrefix or
// kZOTStepsPrefix before the column they sum.
struct ZOTOPAMeasure_DashBoardRow {
  std::string_view label;
  ZOTOPAMeasure_DashBoardValue value;
  ZOTOPAMeasure_MeasureKind kind;
};
inline constexpr ZOTOPAMeasure_DashBoardRow kZOTDashBoardRows[] = {
    {kZOTElucidationELPS, ZOTOPAMeasure_DashBoardValue::kRatio, zot_columns::K::kShare},
    {kZOTDurationLabel, ZOTOPAMeasure_DashBoardValue::kInteger, zot_columns::K::kTime},
    {kZOTCaseStudiesLabel, ZOTOPAMeasure_DashBoardValue::kInteger, zot_columns::K::kCount},
    {kZOTMeasuresLabel, ZOTOPAMeasure_DashBoardValue::kInteger, zot_columns::K::kCount},
    {kZOTTypeOfMeasuresLabel, ZOTOPAMeasure_DashBoardValue::kInteger, zot_columns::K::kCount},
    {kZOTWhenReportLabel, ZOTOPAMeasure_DashBoardValue::kText, zot_columns::K::kText},
    {kZOTElucidationCPU, ZOTOPAMeasure_DashBoardValue::kRatio, zot_columns::K::kShare},
};
inline constexpr std::string_view kZOTMeanPrefix = "Mean_";
inline constexpr std::string_view kZOTStepsPrefix = "Steps_";

// The kind of the column or dashboard label `name`, found in the tables
// above (a dashboard label's kMeanPrefix or kStepsPrefix taken off first).
// A name they do not hold, such as a column of another version of the
// module, is a count.
ZOTOPAMeasure_MeasureKind ZOTOPAMeasure_KindOfColumn(std::string_view name);
// True for the columns that name a test case or a step rather than measure
// it: the case-study keys and the step key.
bool ZOTOPAMeasure_IsKeyColumn(std::string_view name);
