// oper_ZOTOPAMeasure::Sum: a report's records and sets moved into the
// operator's totals.
#include <memory>
#include <new>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTHashDico.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_StepsStream.h"
#include "util/ZOTOPAMeasure_SetLists.h"

namespace {

// A report whose content could not be summed whole: named, and counted as a
// failure of its log (the summary lacks what it held). Allocates nothing.
void SumFailed(report_ZOTOPAMeasure& report, const char* key) {
  ZOTConsolePrintf("<* oper_ZOTOPAMeasure::Sum  out of memory on \"%s\"\n", key);
  if (VizoDuvo* site = report.GetSite()) site->CountFailure(&report);
}

// The case-study record as the run keeps it, to its end: a copy of the
// exact size, made on the summing thread, instead of the room the record
// grew into on the thread that parsed it, among that parse's memory. Null
// (the record itself is kept) when memory is short.
ZOTRef<ZOTechAttribute> KeptCopy(const ZOTechAttribute& record) {
  try {
    return ZOTRef<ZOTechAttribute>::Adopt(ZOTechAttribute::NewCompactCopy(record, nullptr));
  } catch (const std::bad_alloc&) {
    return {};
  }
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
    ZOTRef<ZOTechAttribute> kept;
    if (caseStudy) {
      _CaseStudies->Reserve(1);
      kept = KeptCopy(*report._CaseStudy);
    }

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
      _CaseStudies->AddValue(kept ? kept.get() : report._CaseStudy);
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
    // turn, and nothing reads its sets afterwards: they are emptied and let
    // go (the CSI sets after their rows are taken, the section sets once
    // filed), the log's entry keeping its name. So the run keeps per log
    // its case-study record and its name, not its sets.
    if (_StepsStream) {
      _StepsStream->Take(_CollectedCSI, firstCollected, &report);
      _CollectedCSI.RemoveFrom(firstCollected);
      ZOTOPAMeasure_EmptySetsAndRemoveAll(*filed);
    }
  } catch (const std::bad_alloc&) {
    SumFailed(report, report._FileName.CastToCharPtr());
  }
}
