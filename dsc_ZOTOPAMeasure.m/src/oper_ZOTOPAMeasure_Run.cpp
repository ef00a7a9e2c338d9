// The run driver: GlobalRun's passes over the site and their callbacks (the
// per-file parse, in process or by a slave; the end-of-process collection;
// the summary and differential output; the clean pass).
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTFile.h"
#include "ZOTOPAMeasure_ParseAhead.h"
#include "ZOTOPAMeasure_ResultsAhead.h"
#include "ZOTOPAMeasure_SlaveBatches.h"
#include "ZOTPLXMath.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_StepsStream.h"
#include "summary/ZOTOPAMeasure_SummaryOutput.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Workers.h"

namespace {

// Sets the operator's running flag for the life of the object, so that the
// flag is cleared even when the pass is left by an exception.
class RunningScope {
 public:
  explicit RunningScope(VizoDuvoOper& oper) : oper_(oper) { oper_._Running = 1; }
  ~RunningScope() { oper_._Running = 0; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  VizoDuvoOper& oper_;
};

// Ends the parse ahead of a per-file pass when the pass is left, however.
class ParseAheadScope {
 public:
  explicit ParseAheadScope(oper_ZOTOPAMeasure& oper) : oper_(oper) { End(); }
  ~ParseAheadScope() { End(); }
  ParseAheadScope(const ParseAheadScope&) = delete;
  ParseAheadScope& operator=(const ParseAheadScope&) = delete;

 private:
  void End() {
    oper_._ParseAhead.reset();
    oper_._ParseAheadMade = false;
  }
  oper_ZOTOPAMeasure& oper_;
};

// The steps of a run streamed as its reports are summed, for the life of
// GlobalRun: whatever the summary did not put in place goes with it. Only
// when a summary is to be written and the operator holds no CSI set of an
// earlier summing, which the summary's pass would read first.
class StepsStreamScope {
 public:
  StepsStreamScope(oper_ZOTOPAMeasure& oper, const VizoDuvo& site, bool wanted) : oper_(oper) {
    oper_._StepsStream.reset();
    if (!wanted || oper_._CollectedCSI.Size() != 0) return;
    try {
      oper_._StepsStream = std::make_unique<ZOTOPAMeasure_StepsStream>(
          ZOTOPAMeasure_SummaryPath(site, kZOTStepsSuffix));
    } catch (...) {
      // Out of memory: the CSI sets are kept, and the summary reads them.
    }
  }
  ~StepsStreamScope() { oper_._StepsStream.reset(); }
  StepsStreamScope(const StepsStreamScope&) = delete;
  StepsStreamScope& operator=(const StepsStreamScope&) = delete;

 private:
  oper_ZOTOPAMeasure& oper_;
};

// Ends the slave batches of a per-file pass when the pass is left, however.
class SlaveBatchesScope {
 public:
  explicit SlaveBatchesScope(oper_ZOTOPAMeasure& oper) : oper_(oper) { End(); }
  ~SlaveBatchesScope() { End(); }
  SlaveBatchesScope(const SlaveBatchesScope&) = delete;
  SlaveBatchesScope& operator=(const SlaveBatchesScope&) = delete;

 private:
  void End() {
    oper_._SlaveBatches.reset();
    oper_._SlaveBatchesMade = false;
  }
  oper_ZOTOPAMeasure& oper_;
};

// Log bytes parsed at once. A parse holds about three times its log: 12 MiB
// keep a run's memory within about 40 MiB of a serial run's, and let 8
// threads parse logs of 1.5 MiB or less.
constexpr size_t kParseAheadBytes = size_t{12} << 20;

// In process, a report's results go to the operator without the stream
// file when nothing needs the file: the run removes every stream once used
// (it keeps none for a look afterwards).
bool HandsOverInProcess(const VizoDuvoOper& oper, VizoDuvoReport& report) {
  const VizoDuvo* site = report.GetSite();
  return oper._NbProcess == 0 && site != nullptr && site->RemovesStreamsAfterUse();
}

// The parse ahead of the in-process per-file pass under way, made at its
// first callback over the site's reports (the pass hands them over in that
// order); null outside GlobalRun's pass, without threads or with one log.
ZOTOPAMeasure_ParseAhead* ParseAheadOf(VizoDuvoOper* oper, VizoDuvoReport* report) {
  auto* op = dynamic_cast<oper_ZOTOPAMeasure*>(oper);
  if (op == nullptr || !op->_Running) return nullptr;
  if (!op->_ParseAheadMade) {
    op->_ParseAheadMade = true;
    const int hardware = ZOTOPAMeasure_Workers::DefaultThreads();
    const int threads =
        op->_ParseAheadThreads >= 0 ? op->_ParseAheadThreads : (hardware >= 2 ? hardware : 0);
    VizoDuvo* site = report->GetSite();
    if (threads == 0 || site == nullptr) return nullptr;
    std::vector<report_ZOTOPAMeasure*> reports;
    for (VizoDuvoReport* r : site->Reports()) {
      auto* own = dynamic_cast<report_ZOTOPAMeasure*>(r);
      if (own != nullptr && r->_File != nullptr) {
        own->_HandOverInProcess = HandsOverInProcess(*oper, *own);  // before any parse starts
        reports.push_back(own);
      }
    }
    if (reports.size() < 2) return nullptr;
    try {
      // A log's steps are read on the thread that parsed it, ahead of its turn.
      std::function<void(report_ZOTOPAMeasure&)> afterParse;
      if (ZOTOPAMeasure_StepsStream* steps = op->_StepsStream.get()) {
        afterParse = [steps](report_ZOTOPAMeasure& r) { steps->ReadAhead(r); };
      }
      op->_ParseAhead = std::make_unique<ZOTOPAMeasure_ParseAhead>(
          std::move(reports), threads, kParseAheadBytes, std::move(afterParse));
    } catch (const std::bad_alloc&) {
      return nullptr;  // each log is parsed in its turn
    }
  }
  return op->_ParseAhead.get();
}

// The slave batches of the out-of-process per-file pass under way, made at
// its first callback over the site's reports; null outside GlobalRun's
// pass, when the site asks for one log per slave, or when every batch would
// hold one log.
ZOTOPAMeasure_SlaveBatches* SlaveBatchesOf(VizoDuvoOper* oper, VizoDuvoReport* report) {
  auto* op = dynamic_cast<oper_ZOTOPAMeasure*>(oper);
  if (op == nullptr || !op->_Running) return nullptr;
  if (!op->_SlaveBatchesMade) {
    op->_SlaveBatchesMade = true;
    VizoDuvo* site = report->GetSite();
    if (site == nullptr || site->BatchSize() == 1) return nullptr;
    std::vector<report_ZOTOPAMeasure*> reports;
    std::vector<int64_t> bytes;
    for (VizoDuvoReport* r : site->Reports()) {
      auto* own = dynamic_cast<report_ZOTOPAMeasure*>(r);
      if (own == nullptr || r->_File == nullptr) continue;
      reports.push_back(own);
      ZOTFileInfo info;
      bytes.push_back(ZOTGetFileInfo(r->_File->FullPath(), info) == 0 ? info.size : 0);
    }
    const std::vector<size_t> sizes =
        ZOTOPAMeasure_SlaveBatches::Plan(bytes, op->_NbProcess, site->BatchSize());
    if (sizes.size() == reports.size()) return nullptr;
    op->_SlaveBatches = std::make_unique<ZOTOPAMeasure_SlaveBatches>(reports, sizes);
  }
  return op->_SlaveBatches.get();
}

// Out of process, the slaves' results read for the steps a window ahead of
// the end-of-process pass, for the life of the pass; only while the steps
// are streamed and with threads to spare.
class ResultsAheadScope {
 public:
  ResultsAheadScope(oper_ZOTOPAMeasure& oper, const VizoDuvo& site) : oper_(oper) {
    oper_._ResultsAhead.reset();
    const int threads = ZOTOPAMeasure_Workers::DefaultThreads();
    if (!oper_._StepsStream || threads < 2) return;
    try {
      std::vector<report_ZOTOPAMeasure*> reports;
      for (VizoDuvoReport* r : site.Reports()) {
        auto* own = dynamic_cast<report_ZOTOPAMeasure*>(r);
        if (own == nullptr) return;  // the pass's order would not be this list's
        reports.push_back(own);
      }
      oper_._ResultsAhead = std::make_unique<ZOTOPAMeasure_ResultsAhead>(
          std::move(reports), *oper_._StepsStream, threads);
    } catch (const std::bad_alloc&) {
      // Each report's rows are read in its turn.
    }
  }
  ~ResultsAheadScope() { oper_._ResultsAhead.reset(); }
  ResultsAheadScope(const ResultsAheadScope&) = delete;
  ResultsAheadScope& operator=(const ResultsAheadScope&) = delete;

 private:
  oper_ZOTOPAMeasure& oper_;
};

// The summary is written unless suppressed, and always when forced.
bool WantsSummary(const VizoDuvoOper& oper) { return !oper._NoDump || oper._ForceDump; }

}  // namespace

long oper_ZOTOPAMeasure::GlobalRun(VizoDuvo* site) {
  if (site == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  long result = ZOT_OK;

  if (_NbProcess != 0) site->SetRunningNbMax(_NbProcess);
  StepsStreamScope steps(*this, *site, WantsSummary(*this));

  long rc;
  {
    RunningScope running(*this);
    ParseAheadScope ahead(*this);
    SlaveBatchesScope batches(*this);
    rc = site->Run(this, oper_ZOTOPAMeasure_Run);
    if (_SlaveBatches && _SlaveBatches->QueueRest(*site) != ZOT_OK) rc = ZOT_FAIL;
  }

  if (rc != 0) {
    ZOTOPAMeasure_Print("<* VizoDuvo->Run  FAILED ");
    result = ZOT_FAIL;
  }

  if (_NbProcess != 0) {
    site->WaitEndRunning();
    ResultsAheadScope ahead(*this, *site);
    if (site->Run(this, oper_ZOTOPAMeasure_ReportEndOfProcess) != 0) {
      ZOTOPAMeasure_Print("<* VizoDuvo->ReportEndOfProcess  FAILED ");
      result = ZOT_FAIL;
    }
  }

  // The steps' file reaches the disk while the first summary table is made.
  if (_StepsStream) _StepsStream->EndOfLogs();

  if (WantsSummary(*this)) {
    // A fresh report without a file carries the summary and differential
    // output; it is destroyed even when the output is left by an exception.
    std::unique_ptr<report_ZOTOPAMeasure> summary;
    try {
      summary.reset(new (std::nothrow) report_ZOTOPAMeasure(nullptr));
    } catch (const std::bad_alloc&) {
      summary.reset();
    }
    // Its summary schema reads the reference's case studies back.
    if (summary != nullptr && summary->_SummarySchema == nullptr) summary.reset();
    if (summary == nullptr) {
      ZOTPLXnull();
      ZOTConsolePrintf("<* oper_ZOTOPAMeasure::GlobalRun  out of memory: no summary in \"%s\"\n",
                       site->_OutputDirectory.CastToCharPtr());
      return ZOT_FAIL;
    }
    summary->GlobalDump(this, site);
  }

  if (site->Run(this, oper_ZOTOPAMeasure_CleanSingleReport) != 0) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure_CleanSingleReport ");
    result = ZOT_FAIL;
  }
  return result;
}

long oper_ZOTOPAMeasure_Run(VizoDuvoOper* oper, VizoDuvoReport* report) {
  if (oper == nullptr || report == nullptr || report->_File == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  // In process the report is parsed here, so it must be one of this module's.
  report_ZOTOPAMeasure* own = nullptr;
  if (oper->_NbProcess == 0) {
    own = dynamic_cast<report_ZOTOPAMeasure*>(report);
    if (own == nullptr) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
  }

  // The report has a host file, so its name is the host file's full path.
  // The lines allocate nothing: a log whose parse ran out of memory still
  // gets its end line.
  const char* name = report->_File->FullPath().CastToCharPtr();
  ZOTConsolePrintf("-> Start of oper_ZOTOPAMeasure::Run  \"%s\"\n", name);

  long rc;
  if (own != nullptr) {
    // Parsed ahead, the log is finished here (its lines printed now);
    // otherwise it is parsed here.
    ZOTOPAMeasure_ParseAhead* ahead = ParseAheadOf(oper, report);
    if (ahead == nullptr || !ahead->Finish(own, rc)) {
      own->_HandOverInProcess = HandsOverInProcess(*oper, *own);
      rc = oper_ZOTOPAMeasure::RunSlave(own);
    }
    // Sums what the parse left in the report into the operator at once.
    own->ReportEndOfProcess(oper);
  } else {
    VizoDuvo* site = report->GetSite();
    if (site == nullptr) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
    // A slave parses the log, alone or in a batch; the end-of-process pass
    // collects its result.
    auto* mine = dynamic_cast<report_ZOTOPAMeasure*>(report);
    ZOTOPAMeasure_SlaveBatches* batches = mine ? SlaveBatchesOf(oper, report) : nullptr;
    rc = batches ? batches->Execute(*site, *mine) : site->ExecuteProcess(report);
  }

  ZOTConsolePrintf("<- End of oper_ZOTOPAMeasure::Run  \"%s\" -> %s\n", name,
                   rc == 0 ? "OK" : "FAILED");
  return rc;
}

long oper_ZOTOPAMeasure_ReportEndOfProcess(VizoDuvoOper* oper, VizoDuvoReport* report) {
  if (oper == nullptr || report == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  // Its rows for the steps may be read ahead on another thread: not while
  // it is summed.
  if (auto* op = dynamic_cast<oper_ZOTOPAMeasure*>(oper); op && op->_ResultsAhead)
    op->_ResultsAhead->Before(dynamic_cast<report_ZOTOPAMeasure*>(report));
  // A report that cannot be collected has said so itself; the pass goes on.
  report->ReportEndOfProcess(oper);
  return ZOT_OK;
}

long oper_ZOTOPAMeasure_CleanSingleReport(VizoDuvoOper*, VizoDuvoReport* report) {
  if (report == nullptr) return 1;
  report->Clean();
  delete report;
  return ZOT_OK;
}
