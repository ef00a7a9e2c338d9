// report_ZOTOPAMeasure::ReportEndOfProcess: a parsed report read back from
// its stream file and summed into the operator.
#include <cerrno>
#include <string>

#include "VizoDuvo.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Slot.h"

namespace {

// Drops the report's records and sets: what a report whose results could not
// be read back stands for.
void DropContent(report_ZOTOPAMeasure& report) {
  report._SectionList.RemoveAll(1);
  report._CSIList.RemoveAll(1);
  ZOTOPAMeasure_ResetSlot(report._CaseStudy);
}

}  // namespace

// Reads the stream file back (it replaces the report's content only when it
// is valid as a whole) and sums the report into the operator. In process the
// file is the one the parse has just written, so the lists hold the results
// once; when it is missing or bad the parse's own results are summed; when
// the parse handed its results over without a file, they are summed as they
// are. Out of
// process the report holds nothing but what the slave wrote: a missing or bad
// stream sums it as empty.
long report_ZOTOPAMeasure::ReportEndOfProcess(VizoDuvoOper* oper) {
  oper_ZOTOPAMeasure* op = dynamic_cast<oper_ZOTOPAMeasure*>(oper);
  if (!op) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  const bool outOfProcess = op->_NbProcess != 0;
  ZOTUnicodeString name;
  long rc = ZOT_FAIL;
  const char* reason = "no stream file";
  int error = 0;
  if (!outOfProcess && _HandedOver) {
    // The parse left its results here: nothing to read back.
    report_ZOTOPAMeasureStr::TakeHandOver(*this);
    rc = ZOT_OK;
  } else if (report_ZOTOPAMeasureStr::StreamFileName(*this, name) == ZOT_OK &&
             ZOTFileAccess(name, 0) == 0) {
    errno = 0;
    try {
      rc = _PreRead ? report_ZOTOPAMeasureStr::AdoptPreRead(*this, std::move(_PreRead))
                    : ReadTemporaryFile(name);
    } catch (const ZOTError& error) {
      ZOTError::Flush(error);
      rc = ZOT_FAIL;
    }
    error = errno;
    reason = "stream file not read back";
  }
  if (rc != ZOT_OK) {
    ZOTUnicodeString path;
    GetFileName(path);
    ZOTOPAMeasure_Print(
        "<* report_ZOTOPAMeasure::ReportEndOfProcess  " + std::string(reason) + " " +
        ZOTOPAMeasure_Quoted(name.View()) + " for " + ZOTOPAMeasure_Quoted(path.View()) +
        ZOTOPAMeasure_Reason(rc != ZOT_OK ? error : 0) +
        (outOfProcess ? " ; summed as empty" : " ; the parse's results are summed"));
    if (outOfProcess) {
      DropContent(*this);
      // The log's results are lost: the run must not end as a success.
      if (VizoDuvo* site = GetSite()) site->CountFailure(this);
    }
  }
  // A slave that left no result never set the file name: file the report
  // under its log's path all the same.
  if (_FileName.IsEmpty()) GetFileName(_FileName);
  // The host tells the logs that named a test case from those that did not.
  if (_CaseStudy)
    if (VizoDuvo* site = GetSite()) site->NoteCaseStudy(this);
  op->Sum(*this);
  return ZOT_OK;
}
