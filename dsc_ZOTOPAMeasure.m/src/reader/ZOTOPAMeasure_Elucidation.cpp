// Elucidation captures and the case-study record.
#include "reader/ZOTOPAMeasure_Elucidation.h"

#include <new>

#include "ZOTechAttribute.h"
#include "ZOTechSchema.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "format/report_ZOTOPAMeasure.h"

// Gathers what a log's elucidation pairs give beyond their line records. The line handler calls
// Capture for a pair even when its unquoted value is empty, and CaseStudy only when there is text.
// Capture fills this object's own lists, which the CSI rows read later, while CaseStudy writes
// straight into the report.
const ZOTechMeta& ZOTOPAMeasure_FrameworkMeta() {
  static const ZOTechMeta meta("Framework", ZOTFormatUnicode, 1);
  return meta;
}

namespace {

// The primary-key columns, filled once.
const ZOTListValZOTechMeta& PrimaryKey() {
  static const ZOTListValZOTechMeta keys = [] {
    ZOTListValZOTechMeta list;
    report_ZOTOPAMeasure::GetPrimaryKey(list);
    return list;
  }();
  return keys;
}

}  // namespace

void ZOTOPAMeasure_Elucidation::Capture(const ZOTechMeta& key, std::string_view field) {
  if (PrimaryKey().Locate(key, 1) != 0 && keys_.Locate(key, 1) == 0) {
    // Both lists grow together, so values_[k] belongs to keys_[k]; the CSI rows pair them by that
    // index.
    keys_.Append(key);
    values_.Append(ZOTUnicodeString(field));
  }
  if (!hasFramework_ && key == ZOTOPAMeasure_FrameworkMeta()) {
    framework_ = ZOTUnicodeString(field);
    hasFramework_ = true;
  }
}

void ZOTOPAMeasure_Elucidation::CaseStudy(report_ZOTOPAMeasure& report, const ZOTechMeta& key,
                                          std::string_view value) {
  if (report._SummarySchema == nullptr || report._SummarySchema->ContainsRole(key) == 0) return;
  if (report._CaseStudy == nullptr) {
    report._CaseStudy = new (std::nothrow) ZOTechAttribute(report._FileName);
    if (report._CaseStudy == nullptr) {
      lostCaseStudyPair_ = true;  // the next pair tries again
      return;
    }
    // The time is stored only when the record is made, so a later SetCreationTime does not reach
    // it.
    report._CaseStudy->SetLong(ZOTOPAMeasure_WasCreatedMeta(), created_, 1);
  }
  report._CaseStudy->SetUnicode(key, value, 0);
}
