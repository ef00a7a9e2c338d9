#include "format/ZOTOPAMeasure_Columns.h"

namespace {

template <class Table>
bool Find(const Table& table, std::string_view name, ZOTOPAMeasure_MeasureKind* kind) {
  for (const ZOTOPAMeasure_Column& c : table) {
    if (c.name == name) {
      *kind = c.kind;
      return true;
    }
  }
  return false;
}

}  // namespace

ZOTOPAMeasure_MeasureKind ZOTOPAMeasure_KindOfColumn(std::string_view name) {
  for (const ZOTOPAMeasure_DashBoardRow& row : kZOTDashBoardRows)
    if (row.label == name) return row.kind;
  // Dashboard labels carry the column they sum: "Steps_ELPS(ms)", "Mean_Modules".
  for (std::string_view prefix : {kZOTStepsPrefix, kZOTMeanPrefix})
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  ZOTOPAMeasure_MeasureKind kind = ZOTOPAMeasure_MeasureKind::kCount;
  if (Find(kZOTCSIColumns, name, &kind) || Find(kZOTCaseStudyKeyColumns, name, &kind) ||
      Find(kZOTCaseStudyValueColumns, name, &kind) || Find(kZOTValueKeyColumns, name, &kind) ||
      Find(kZOTStepsDashBoardValueColumns, name, &kind))
    return kind;
  for (const ZOTOPAMeasure_Percentage& p : kZOTStepsDashBoardPercentages)
    if (p.column.name == name) return p.column.kind;
  return ZOTOPAMeasure_MeasureKind::kCount;
}

bool ZOTOPAMeasure_IsKeyColumn(std::string_view name) {
  ZOTOPAMeasure_MeasureKind kind;
  return (Find(kZOTCaseStudyKeyColumns, name, &kind) || Find(kZOTCSIColumns, name, &kind)) &&
         kind == ZOTOPAMeasure_MeasureKind::kKey;
}
