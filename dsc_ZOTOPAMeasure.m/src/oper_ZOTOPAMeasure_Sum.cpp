// oper_ZOTOPAMeasure::Sum: a report's records and sets moved into the
// operator's totals.
#include <memory>
#include <new>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTHashDico.h"
#include "ZOTPLXMath.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_StepsStream.h"

namespace {

// A report whose content could not be summed whole: named, and counted as a
// failure of its log (the summary lacks what it held). Allocates nothing.
void SumFailed(report_ZOTOPAMeasure& report, const char* key) {
  ZOTConsolePrintf("<* oper_ZOTOPAMeasure::Sum  out of memory on \"%s\"\n", key);
  if (VizoDuvo* site = report.GetSite()) site->CountFailure(&report);
}

}  // namespace

void oper_ZOTOPAMeasure::Sum(const report_ZOTOPAMeasure& constReport) {
  // Sum takes the report's content over although the report is passed as
  // constant: the report is left empty.
  report_ZOTOPAMeasure& report = const_cast<report_ZOTOPAMeasure&>(constReport);
  // Everything that allocates comes first; the content then moves without
  // an allocation, so a shortage leaves the operator as it was and the
  // report with its content.
  try {
    const ZOTUnicodeString key = report._FileName;

    if (_Files && _Files->Locate(key.View())) {
      ZOTConsolePrintf(" oper_ZOTOPAMeasure::Sum ;  Already inserted =  \"%s\"\n",
                       key.CastToCharPtr());
    }

    if (!_CaseStudies) {
      _CaseStudies = new (std::nothrow) ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));
    }
    // Without the set the record stays with the report; the lists still move.
    if (!_CaseStudies && report._CaseStudy) SumFailed(report, key.CastToCharPtr());
    const bool caseStudy = _CaseStudies && report._CaseStudy;
    if (caseStudy) _CaseStudies->Reserve(1);

    if (!_Files) _Files = new (std::nothrow) ZOTHashDico(16384);
    if (!_Files) {
      ZOTPLXnull();
      SumFailed(report, key.CastToCharPtr());
      return;
    }

    std::unique_ptr<ZOTListValZOTechGet_var> sections(new (std::nothrow)
                                                          ZOTListValZOTechGet_var(16));
    if (!sections) {
      ZOTPLXnull();
      SumFailed(report, key.CastToCharPtr());
      return;
    }
    sections->Reserve(report._SectionList.Size());
    int csiSets = 0;
    for (int i = 1; i <= report._CSIList.Size(); ++i) {
      ZOTechGet* e = report._CSIList[i];
      if (e && e->IsASet()) ++csiSets;
    }
    _CollectedCSI.Reserve(csiSets);
    const int firstCollected = _CollectedCSI.Size() + 1;
    _Files->Insert(key.View(), sections.get());

    // From here on nothing allocates.
    ZOTListValZOTechGet_var* filed = sections.release();
    if (caseStudy) {
      _CaseStudies->AddValue(report._CaseStudy);
      report._CaseStudy->Release();
      report._CaseStudy = nullptr;
    }
    for (int i = 1; i <= report._SectionList.Size(); ++i) {
      if (ZOTechGet* e = report._SectionList[i]) filed->Append(e);
    }
    report._SectionList.RemoveAll(1);
    for (int i = 1; i <= report._CSIList.Size(); ++i) {
      ZOTechGet* e = report._CSIList[i];
      if (ZOTechSet* set = e ? e->IsASet() : nullptr) _CollectedCSI.Append(set);
    }
    report._CSIList.RemoveAll(1);

    ZOTConsolePrintf(" oper_ZOTOPAMeasure::Sum # %d \"%s\"\n", _Files->GetNbEntries(),
                     key.CastToCharPtr());
    // While the steps are streamed, the log's CSI rows are summed in its
    // turn and let go; its section sets, which nothing reads once filed,
    // are kept empty too: the run's memory does not grow with its logs'.
    if (_StepsStream) {
      _StepsStream->Take(_CollectedCSI, firstCollected, &report);
      for (int i = 1; i <= filed->Size(); ++i) {
        if (ZOTechSet* set = (*filed)[i]->IsASet()) set->Empty();
      }
    }
  } catch (const std::bad_alloc&) {
    SumFailed(report, report._FileName.CastToCharPtr());
  }
}
