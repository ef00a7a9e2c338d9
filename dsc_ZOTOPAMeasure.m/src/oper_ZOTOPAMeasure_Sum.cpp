// oper_ZOTOPAMeasure::Sum: a report's records and sets moved into the
// operator's totals.
#include <new>
#include <string>
#include <string_view>

#include "ZOTHashDico.h"
#include "ZOTPLXMath.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

void oper_ZOTOPAMeasure::Sum(const report_ZOTOPAMeasure& constReport) {
  // Sum takes the report's content over although the report is passed as
  // constant: the report is left empty.
  report_ZOTOPAMeasure& report = const_cast<report_ZOTOPAMeasure&>(constReport);
  const ZOTUnicodeString key = report._FileName;

  if (_Files && _Files->Locate(key.View())) {
    ZOTOPAMeasure_Print(" oper_ZOTOPAMeasure::Sum ;  Already inserted =  " +
                        ZOTOPAMeasure_Quoted(key.View()));
  }

  if (!_CaseStudies) {
    _CaseStudies = new (std::nothrow) ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));
  }
  if (_CaseStudies && report._CaseStudy) {
    _CaseStudies->AddValue(report._CaseStudy);
    report._CaseStudy->Release();
    report._CaseStudy = nullptr;
  }

  if (!_Files) _Files = new (std::nothrow) ZOTHashDico(16384);
  if (!_Files) {
    ZOTPLXnull();
    return;
  }

  ZOTListValZOTechGet_var* sections = new (std::nothrow) ZOTListValZOTechGet_var(16);
  if (!sections) {
    ZOTPLXnull();
    return;
  }
  for (int i = 1; i <= report._SectionList.Size(); ++i) {
    if (ZOTechGet* e = report._SectionList[i]) sections->Append(e);
  }
  report._SectionList.RemoveAll(1);

  for (int i = 1; i <= report._CSIList.Size(); ++i) {
    ZOTechGet* e = report._CSIList[i];
    if (ZOTechSet* set = e ? e->IsASet() : nullptr) _CollectedCSI.Append(set);
  }
  report._CSIList.RemoveAll(1);

  _Files->Insert(key.View(), sections);
  ZOTOPAMeasure_Print(" oper_ZOTOPAMeasure::Sum # " + std::to_string(_Files->GetNbEntries()) + " " +
                      ZOTOPAMeasure_Quoted(key.View()));
}
