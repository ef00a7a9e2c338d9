// report_ZOTOPAMeasure::GlobalDump: after a run, the summary output, then,
// with a reference run, the differential output.
#include <new>

#include "VizoDuvo.h"
#include "ZOTError.h"
#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"

void report_ZOTOPAMeasure::GlobalDump(oper_ZOTOPAMeasure* oper, VizoDuvo* site) {
  if (!oper || !site) {
    ZOTPLXnull();
    return;
  }
  if (site->IsEmpty() == 0) return;
  // An out-of-memory error ends the summary, not the run: it is reported
  // here, and the differential output and the clean pass still follow.
  try {
    GlobalDumpCaseStudies(oper, site);
  } catch (const ZOTError& error) {
    ZOTError::Flush(error);
  } catch (const std::bad_alloc&) {
    ZOTError::Flush(ZOTPLXNoMoreMemoryError(0, __FILE__, __LINE__));
  }
  if (site->_HasReference != 0) GlobalDumpDifferential(oper, site);
}
