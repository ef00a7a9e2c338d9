/*
 * Builds the descriptors of the creation time and the dashboard rows, a row's format following
 * from the kind its label has in kZOTDashBoardRows.
 */
#include "format/ZOTOPAMeasure_SummaryFormat.h"

const ZOTechMeta& ZOTOPAMeasure_WasCreatedMeta() {
  // Built at the first call and shared by later ones, so the returned reference stays valid after
  // the call.
  static const ZOTechMeta meta("ZOTOPAMeasureWasCreated", ZOTFormatLong, 1);
  return meta;
}

ZOTOPAMeasure_DashBoardValue ZOTOPAMeasure_DashBoardValueOf(std::string_view label) {
  for (const ZOTOPAMeasure_DashBoardRow& row : kZOTDashBoardRows)
    if (row.label == label) return row.value;
  // A label that matches no row is not reported: it counts as an integer, so its descriptor gets
  // ZOTFormatLong.
  return ZOTOPAMeasure_DashBoardValue::kInteger;
}

ZOTechMeta ZOTOPAMeasure_DashBoardMeta(std::string_view label) {
  switch (ZOTOPAMeasure_DashBoardValueOf(label)) {
    case ZOTOPAMeasure_DashBoardValue::kRatio:
      return ZOTechMeta(label, ZOTFormatDouble, 1);
    case ZOTOPAMeasure_DashBoardValue::kText:
      return ZOTechMeta(label, ZOTFormatUnicode, 1);
    case ZOTOPAMeasure_DashBoardValue::kInteger:
      break;
  }
  return ZOTechMeta(label, ZOTFormatLong, 1);
}
