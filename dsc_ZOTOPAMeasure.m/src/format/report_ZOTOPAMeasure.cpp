// Report object: construction, destruction, Clean, GetFileName, Dump, Sum.
#include "format/report_ZOTOPAMeasure.h"

#include "ZOTechSet.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_SetLists.h"
#include "util/ZOTOPAMeasure_Slot.h"

report_ZOTOPAMeasure::report_ZOTOPAMeasure(VizoDuvoFile* file) : VizoDuvoReport(file) {
  // Null when it cannot be allocated: the parse then makes no case-study record.
  if (_SummarySchema == nullptr) _SummarySchema = GetSummaryShema();
}

// Clean deletes the summary schema and releases the case-study record, so
// nothing is left for the destructor to free twice.
report_ZOTOPAMeasure::~report_ZOTOPAMeasure() { Clean(); }

long report_ZOTOPAMeasure::Clean() {
  delete _StoredFileName;
  _StoredFileName = nullptr;
  ZOTOPAMeasure_EmptySetsAndRemoveAll(_SectionList);
  ZOTOPAMeasure_EmptySetsAndRemoveAll(_CSIList);
  delete _SummarySchema;
  _SummarySchema = nullptr;
  ZOTOPAMeasure_ResetSlot(_CaseStudy);
  return ZOT_OK;
}

long report_ZOTOPAMeasure::GetFileName(ZOTUnicodeString& name) {
  name.Empty();
  if (_File != nullptr) return _File->GetFileName(name);
  if (_StoredFileName != nullptr) {
    name = *_StoredFileName;
    return ZOT_OK;
  }
  return ZOT_FAIL;
}

void report_ZOTOPAMeasure::Dump() {
  ZOTUnicodeString shortName;
  if (_File != nullptr) _File->GetShortName(shortName);
  ZOTOPAMeasure_Print("<*  report_ZOTOPAMeasure::Dump         Name    " +
                      ZOTOPAMeasure_Quoted(shortName.View()));
}

void report_ZOTOPAMeasure::Sum(const report_ZOTOPAMeasure& other) {
  ZOTOPAreport_PCS::Sum(_Measures, other._Measures);
}
