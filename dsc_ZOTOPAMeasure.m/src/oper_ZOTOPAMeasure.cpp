// The plug-in entry and the operator's data: factory, construction,
// CreateReport, Clean.
#include "oper_ZOTOPAMeasure.h"

#include <new>
#include <string_view>

#include "ZOTHashDico.h"
#include "ZOTOPAMeasure_ParseAhead.h"
#include "ZOTOPAMeasure_ResultsAhead.h"
#include "ZOTOPAMeasure_SlaveBatches.h"
#include "format/report_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_StepsStream.h"
#include "util/ZOTOPAMeasure_SetLists.h"
#include "util/ZOTOPAMeasure_Slot.h"

extern "C" DSC_EXPORT long dsc_ZOTOPAMeasure_Create(VizoDuvoOper** out) {
  if (out == nullptr) return ZOT_FAIL;
  *out = nullptr;
  // The host calls through a plain C entry: nothing thrown may leave it.
  try {
    *out = new (std::nothrow) oper_ZOTOPAMeasure();
  } catch (...) {
    *out = nullptr;
  }
  return ZOT_OK;
}

oper_ZOTOPAMeasure::oper_ZOTOPAMeasure() = default;

oper_ZOTOPAMeasure::~oper_ZOTOPAMeasure() { Clean(); }

VizoDuvoReport* oper_ZOTOPAMeasure::CreateReport(VizoDuvoFile* file) {
  // The report's members allocate too; any shortage means "no report". A
  // report without its summary schema could make no case-study record: it
  // would lose the log's test case without a word, so it is none either.
  try {
    auto* report = new (std::nothrow) report_ZOTOPAMeasure(file);
    if (report != nullptr && report->_SummarySchema == nullptr) {
      delete report;
      return nullptr;
    }
    return report;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

long oper_ZOTOPAMeasure::Clean() {
  ZOTOPAMeasure_ResetSlot(_DashBoard);
  ZOTOPAMeasure_ResetSlot(_RefDashBoard);

  ZOTOPAMeasure_ResetSlot(_CaseStudies);
  ZOTOPAMeasure_ResetSlot(_RefCaseStudies);
  ZOTOPAMeasure_ResetSlot(_StepsDashBoard);
  ZOTOPAMeasure_ResetSlot(_RefSteps);

  if (_Files != nullptr) {
    size_t cursor = 0;
    std::string_view key;
    void* value = nullptr;
    while (_Files->Next(cursor, key, value)) {
      auto* sections = static_cast<ZOTListValZOTechGet_var*>(value);
      if (sections == nullptr) continue;
      ZOTOPAMeasure_EmptySetsAndRemoveAll(*sections);
      delete sections;
    }
    delete _Files;
    _Files = nullptr;
  }

  ZOTOPAMeasure_EmptySetsAndRemoveAll(_CollectedCSI);
  return ZOT_OK;
}

void oper_ZOTOPAMeasure::Bilan() {}
