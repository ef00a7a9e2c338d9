// Column vocabularies: the fixed, ordered descriptor lists shared by the log
// reader, the summary output and the differential output, built from the
// column tables of format/ZOTOPAMeasure_Columns.h (where each column's kind
// stands beside it). Every descriptor is a text-format column; each member
// keeps its own function-local statics.
#include <iterator>
#include <new>
#include <vector>

#include "ZOTPLXMath.h"
#include "format/ZOTOPAMeasure_Columns.h"
#include "format/ZOTOPAMeasure_SummaryFiles.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

ZOTechMeta Text(std::string_view name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

// The descriptors of a column table, made once by the caller's static.
template <class Table, class Name>
std::vector<ZOTechMeta> Descriptors(const Table& table, Name name) {
  std::vector<ZOTechMeta> out;
  out.reserve(std::size(table));
  for (const auto& column : table) out.push_back(Text(name(column)));
  return out;
}
std::string_view ColumnName(const ZOTOPAMeasure_Column& c) { return c.name; }
std::string_view PlainName(std::string_view name) { return name; }

void AppendAll(ZOTListValZOTechMeta& out, const std::vector<ZOTechMeta>& columns,
               ZOTRawCollint* flags) {
  for (const ZOTechMeta& column : columns) {
    out.Append(column);
    if (flags != nullptr) flags->Append(1);
  }
}

}  // namespace

void report_ZOTOPAMeasure::GetCSIRoles(ZOTListValZOTechMeta& out) {
  static const std::vector<ZOTechMeta> kRoles = Descriptors(kZOTCSIColumns, ColumnName);
  AppendAll(out, kRoles, nullptr);
}

void report_ZOTOPAMeasure::GetCaseStudyKeys(ZOTListValZOTechMeta& out, ZOTRawCollint* flags) {
  static const std::vector<ZOTechMeta> kKeys = Descriptors(kZOTCaseStudyKeyColumns, ColumnName);
  AppendAll(out, kKeys, flags);
}

void report_ZOTOPAMeasure::GetCaseStudyValues(ZOTListValZOTechMeta& out, ZOTRawCollint* flags) {
  static const std::vector<ZOTechMeta> kValues = Descriptors(kZOTCaseStudyValueColumns, ColumnName);
  AppendAll(out, kValues, flags);
}

void report_ZOTOPAMeasure::GetDashBoardKey(ZOTListValZOTechMeta& keys, ZOTListValZOTechMeta& values,
                                           ZOTListValZOTechMeta& percentages,
                                           long long* basePositions) {
  static const std::vector<ZOTechMeta> kKeys = Descriptors(kZOTStepKeyColumns, PlainName);
  static const std::vector<ZOTechMeta> kValues =
      Descriptors(kZOTStepsDashBoardValueColumns, ColumnName);

  AppendAll(keys, kKeys, nullptr);
  AppendAll(values, kValues, nullptr);
  if (basePositions == nullptr) ZOTPLXnull();
  // Each percentage and the dashboard value it is a percentage of.
  for (size_t i = 0; i < std::size(kZOTStepsDashBoardPercentages); ++i) {
    const ZOTOPAMeasure_Percentage& p = kZOTStepsDashBoardPercentages[i];
    percentages.Append(Text(p.column.name));
    if (basePositions != nullptr) {
      basePositions[i] = static_cast<long long>(values.Locate(Text(p.base), 1));
    }
  }
}

void report_ZOTOPAMeasure::GetPrimaryKey(ZOTListValZOTechMeta& out) {
  static const std::vector<ZOTechMeta> kKey = Descriptors(kZOTCaseKeyColumns, PlainName);
  AppendAll(out, kKey, nullptr);
}

void report_ZOTOPAMeasure::GetValueKeys(ZOTListValZOTechMeta& out) {
  static const std::vector<ZOTechMeta> kValues = Descriptors(kZOTValueKeyColumns, ColumnName);
  AppendAll(out, kValues, nullptr);
}

ZOTechSchema* report_ZOTOPAMeasure::GetSummaryShema() {
  try {
    // Made once: every report's schema is a copy sharing its roles and their
    // index (a report is made per log, and all of them live to the end).
    // Made again at the next call when it could not be made.
    static const ZOTechSchema kSchema = [] {
      ZOTListValZOTechMeta roles;
      ZOTRawCollint flags;
      GetCaseStudyKeys(roles, &flags);
      GetCaseStudyValues(roles, &flags);
      return ZOTechSchema(ZOTUnicodeString("CaseStudies"), roles, flags);
    }();
    return new (std::nothrow) ZOTechSchema(kSchema);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
