// report_ZOTOPAMeasure::ReportEndOfProcess: a parsed report read back from
// its stream file and summed into the operator.
#include <cerrno>
#include <cstring>
#include <new>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"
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
  // A stream read ahead holds the parse's results: the report has dropped
  // its own, and they are lost if that stream cannot be taken over.
  const bool readAhead = _PreRead != nullptr;
  ZOTUnicodeString name;
  long rc = ZOT_FAIL;
  const char* reason = "no stream file";
  int error = 0;
  try {
    if (!outOfProcess && _HandedOver) {
      // The parse left its results here: nothing to read back.
      report_ZOTOPAMeasureStr::TakeHandOver(*this);
      rc = ZOT_OK;
    } else if (report_ZOTOPAMeasureStr::StreamFileName(*this, name) == ZOT_OK &&
               ZOTFileAccess(name, 0) == 0) {
      reason = "stream file not read back";
      errno = 0;
      try {
        rc = _PreRead ? report_ZOTOPAMeasureStr::AdoptPreRead(*this, std::move(_PreRead))
                      : ReadTemporaryFile(name);
      } catch (const ZOTError& error) {
        ZOTError::Flush(error);
        rc = ZOT_FAIL;
      }
      error = errno;
    }
  } catch (const std::bad_alloc&) {
    // The read leaves the report as it was (a stream is taken over whole).
    rc = ZOT_FAIL;
    error = ENOMEM;
  }
  _PreRead.reset();
  if (rc != ZOT_OK) {
    // Printed without an allocation: the read may have failed for memory.
    const bool lost = outOfProcess || readAhead;
    ZOTUnicodeString path;
    try {
      GetFileName(path);
    } catch (const std::bad_alloc&) {
    }
    const bool withReason = error != 0 && error != ECANCELED;
    ZOTConsolePrintf("<* report_ZOTOPAMeasure::ReportEndOfProcess  %s \"%s\" for \"%s\"%s%s%s\n",
                     reason, name.CastToCharPtr(), path.CastToCharPtr(), withReason ? ": " : "",
                     withReason ? std::strerror(error) : "",
                     lost ? " ; summed as empty" : " ; the parse's results are summed");
    if (lost) {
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
