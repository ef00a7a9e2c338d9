// report_ZOTOPAMeasure::GlobalDump and the members it calls: after a run, the
// summary output from the operator's totals, then, with a reference run, the
// differential output. The tables themselves are built in summary/ and
// differential/; here the operator's containers are handed to them.
#include <new>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTError.h"
#include "ZOTPLXMath.h"
#include "differential/ZOTOPAMeasure_Differential.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_SummaryOutput.h"

namespace {

// False when there is nothing to write: a null operator or site (reported
// through the null-pointer hook) or a site without an output directory.
bool HasWork(const oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!oper || !site) {
    ZOTPLXnull();
    return false;
  }
  return site->IsEmpty() != 0;
}

}  // namespace

void report_ZOTOPAMeasure::GlobalDump(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!HasWork(oper, site)) return;
  // An out-of-memory error ends the summary, not the run (the summary
  // names the file it cost): the differential output and the clean pass
  // still follow.
  GlobalDumpCaseStudies(oper, site);
  if (site->_HasReference != 0) GlobalDumpDifferential(oper, site);
}

void report_ZOTOPAMeasure::GlobalDumpCaseStudies(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!HasWork(oper, site) || !oper->_CaseStudies) return;
  ZOTOPAMeasure_WriteSummary(*site, *oper->_CaseStudies, oper->_CollectedCSI,
                             oper->_StepsStream.get(), oper->_StepsDashBoard, oper->_DashBoard);
}

void report_ZOTOPAMeasure::GlobalDumpDifferential(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!HasWork(oper, site)) return;
  // A table that fails or has nothing to compare does not stop the next;
  // one that runs out of memory names its file.
  const auto table = [site](std::string_view suffix, auto&& write) {
    try {
      write();
    } catch (const ZOTError& error) {
      ZOTError::Flush(error);
      ZOTOPAMeasure_OutputLostToMemory(*site, suffix);
    } catch (const std::bad_alloc&) {
      ZOTOPAMeasure_OutputLostToMemory(*site, suffix);
    }
  };
  table(kZOTDifferentialCaseStudiesSuffix, [&] { CaseStudies_Differential(oper, site); });
  table(kZOTDifferentialStepsDashBoardSuffix, [&] { StepsDashBoard_Differential(oper, site); });
  table(kZOTDifferentialDashBoardSuffix, [&] { DashBoard_Differential(oper, site); });
}

void report_ZOTOPAMeasure::CaseStudies_Differential(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!HasWork(oper, site)) return;
  if (!oper->_CaseStudies || !_SummarySchema) return;
  ZOTOPAMeasure_CaseStudiesDifferential(*site, *oper->_CaseStudies, oper->_RefCaseStudies);
}

void report_ZOTOPAMeasure::StepsDashBoard_Differential(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!HasWork(oper, site)) return;
  if (!oper->_StepsDashBoard) return;
  ZOTOPAMeasure_StepsDashBoardDifferential(*site, *oper->_StepsDashBoard, oper->_RefSteps);
}

void report_ZOTOPAMeasure::DashBoard_Differential(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!HasWork(oper, site)) return;
  if (!oper->_DashBoard) return;
  ZOTOPAMeasure_DashBoardDifferential(*site, *oper->_DashBoard, oper->_RefDashBoard);
}
