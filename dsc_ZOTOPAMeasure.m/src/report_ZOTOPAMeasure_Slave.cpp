// The master's side of out-of-process execution: a report's stream file is
// written and a host worker starts the slave program on it, waits for its
// end and reads the stream back beside the other slaves. A batch of reports
// goes to one slave process the same way (ZOTOPAMeasure_SlaveBatches.h).
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTFile.h"
#include "ZOTFileWatch.h"
#include "ZOTOPAMeasure_SlaveBatches.h"
#include "ZOTPLXMath.h"
#include "ZOTProcess.h"
#include "ZOTSysCalls.h"
#include "ZOTWriteFileAtomically.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure_Slave.h"
#include "stream/ZOTOPAMeasure_BatchList.h"
#include "stream/report_ZOTOPAMeasureStr.h"
#include "util/ZOTOPAMeasure_Console.h"

namespace {

using oper_ZOTOPAMeasure_Slave::kProgramName;
using oper_ZOTOPAMeasure_Slave::QuotedName;

// True when the stream file no longer holds what the master left in it
// (`before`, or nothing when `hadBefore` is false): the slave wrote its
// result. The sizes differ in practice (the slave adds at least the file
// name), so the bytes are compared only when they are equal.
bool StreamRewritten(const ZOTUnicodeString& name, bool hadBefore, const std::string& before) {
  ZOTFileInfo info;
  if (ZOTGetFileInfo(name, info) != 0) return false;  // gone: no result
  if (!hadBefore) return true;
  if (static_cast<size_t>(info.size) != before.size()) return true;
  std::string after;
  if (ZOTReadWholeFile(name, after) != 0) return false;
  return after != before;
}

// Why the slave failed, or empty when it ended well.
std::string SlaveFailure(const ZOTProcessStatus& status) {
  if (status.timedOut) return "killed after the time limit";
  if (status.signaled) return "ended by signal " + std::to_string(status.signal);
  if (!status.exited) return "ended abnormally";
  // A launcher passes a program's end by signal N on as exit status 128+N.
  if (status.launched && status.code > 128 && status.code < 128 + NSIG)
    return "ended by signal " + std::to_string(status.code - 128) + " (launcher exit status " +
           std::to_string(status.code) + ")";
  if (status.code != 0) return "exit status " + std::to_string(status.code);
  return {};
}

// One log handed to a slave: its path, its stream file and what the master
// left in that file, to tell whether the slave wrote its result.
struct SlaveLog {
  ZOTUnicodeString path;
  ZOTUnicodeString stream;
  std::string before;
  bool hadBefore = false;

  // False, with `reason` set, when the stream has no name.
  bool Prepare(report_ZOTOPAMeasure& report, std::string& reason) {
    report.GetFileName(path);
    if (report_ZOTOPAMeasureStr::StreamFileName(report, stream) != ZOT_OK) {
      reason = "no stream file name";
      return false;
    }
    hadBefore = ZOTReadWholeFile(stream, before) == 0;
    return true;
  }

  // The log's end once its slave has ended: `reason` is how the slave ended
  // (empty: well). A slave that ended well but left no result in the stream,
  // or one of another log, fails too. The stream is read back here, beside
  // the other slaves, rather than one report after the other in the
  // end-of-process pass. Prints the failure line; 0 or 0x80004005.
  long Judge(report_ZOTOPAMeasure& report, std::string reason) {
    if (reason.empty() && !StreamRewritten(stream, hadBefore, before)) {
      reason = "no result in its stream";
    }
    if (reason.empty()) report._PreRead = report_ZOTOPAMeasureStr::PreReadStream(report, stream);
    std::string logPath;
    if (reason.empty() && !report._PreRead &&
        report_ZOTOPAMeasureStr::ReadLogPath(stream, logPath) == ZOT_OK && logPath != path.View()) {
      // The master refuses it when it reads the stream back.
      reason = "its stream holds another log, " + ZOTOPAMeasure_Quoted(logPath);
    }
    return reason.empty() ? ZOT_OK : Failed(reason);
  }

  long Failed(std::string_view reason) const {
    ZOTOPAMeasure_Print(std::string("<* ") + kProgramName + " failed on " +
                        ZOTOPAMeasure_Quoted(path.View()) + ": " + std::string(reason));
    return ZOT_FAIL;
  }
};

// How a slave process that was started ended: its failure, or empty.
std::string Ended(long started, pid_t pid, ZOTProcessStatus& status,
                  const std::function<bool()>& progressed = {}, const ZOTWaitWake& wake = {}) {
  if (started != 0) return "not started";
  if (ZOTWaitProcess(pid, status, progressed, wake) != 0) return "wait failed";
  return SlaveFailure(status);
}

// How often the done file of a batch is looked at when no write to it was
// seen: on a file system shared with other machines a slave's writes from
// there do not wake the watch.
constexpr int kDoneLookMs = 100;

// The stream file written, as CreateThreadAndRun writes it: a failure is
// told, and the worker then reports the log as failed.
void WriteStream(report_ZOTOPAMeasure& report) {
  errno = 0;
  if (report.WriteTemporaryFile() != 0) {
    ZOTUnicodeString path;
    report.GetFileName(path);
    ZOTOPAMeasure_Print(
        "<* report_ZOTOPAMeasure::CreateThreadAndRun  stream file not written for " +
        ZOTOPAMeasure_Quoted(path.View()) + ZOTOPAMeasure_Reason(errno));
  }
}

// Removes a file of the run's directory, if there.
void RemoveRunFile(const ZOTUnicodeString& name) {
  if (ZOTIsInRunTempDirectory(name)) zotsys::unlink(name.CastToCharPtr());
}

}  // namespace

// Writes the stream file (identity, temporary naming and option lists, no
// results yet) and has the host start the worker that runs StartProcess.
long report_ZOTOPAMeasure::CreateThreadAndRun(VizoDuvo* site) {
  WriteStream(*this);
  if (site == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  if (VizoDuvoReport::CreateThreadAndRun(site) != 0) {
    // Without a worker the log would silently never be parsed.
    ZOTUnicodeString path;
    GetFileName(path);
    ZOTOPAMeasure_Print("<* report_ZOTOPAMeasure::CreateThreadAndRun  no worker for " +
                        ZOTOPAMeasure_Quoted(path.View()));
    return ZOT_FAIL;
  }
  return ZOT_OK;
}

// Runs the slave program on the report's stream file and waits for its end.
// A slave that could not be started, was ended by a signal or the time limit,
// exited non-zero or left no result in its stream gives one failure line and
// a non-zero result (the host counts it as a failure); the master later reads
// the stream as it is and sums what it holds.
long report_ZOTOPAMeasure::StartProcess() {
  SlaveLog log;
  std::string reason;
  if (!log.Prepare(*this, reason)) return log.Failed(reason);

  QuotedName quoted(log.stream.View());
  // argv[2]: the output directory (empty without a site), so that the
  // slave's parse caches its log and ends as it does in the master's
  // process; argv[3]: the log, which the slave finds in the stream before it
  // reads or copies anything.
  const VizoDuvo* site = GetSite();
  QuotedName outputDirectory(site ? site->_OutputDirectory.View() : std::string_view());
  QuotedName logArg(log.path.View());

  _SlaveArgv[0] = const_cast<char*>(kProgramName);
  _SlaveArgv[1] = quoted.c_str();
  _SlaveArgv[2] = nullptr;
  char* argv[5] = {_SlaveArgv[0], _SlaveArgv[1], outputDirectory.c_str(), logArg.c_str(), nullptr};

  pid_t pid = 0;
  ZOTProcessStatus status;
  const long started = ZOTStartProcess(kProgramName, argv, 0, pid, status);
  reason = Ended(started, pid, status);
  const long rc = log.Judge(*this, reason);
  _SlaveArgv[0] = _SlaveArgv[1] = _SlaveArgv[2] = nullptr;
  return rc;
}

long ZOTOPAMeasure_HandToBatch(report_ZOTOPAMeasure& report, VizoDuvo& site) {
  WriteStream(report);
  return site.HoldForWorker(&report) == 0 ? ZOT_OK : ZOT_FAIL;
}

// One slave process parses the batch's logs one after the other. Each log
// ends as it would with a slave of its own: a log the slave recorded as
// ended is judged by its recorded status, the first one it did not record
// (the one under way when it ended) by how the process ended, and those
// after it go to a new slave process. So a slave that dies fails the log it
// was parsing, as a slave of one log would, and no other.
std::vector<long> ZOTOPAMeasure_RunSlaveBatch(const std::vector<VizoDuvoReport*>& reports) {
  std::vector<long> results(reports.size(), ZOT_FAIL);
  std::vector<SlaveLog> logs(reports.size());
  std::vector<size_t> pending;
  for (size_t i = 0; i < reports.size(); ++i) {
    auto* own = dynamic_cast<report_ZOTOPAMeasure*>(reports[i]);
    if (own == nullptr) {
      ZOTPLXnull();
      continue;
    }
    std::string reason;
    if (logs[i].Prepare(*own, reason))
      pending.push_back(i);
    else
      logs[i].Failed(reason);
  }
  if (pending.empty()) return results;

  auto* first = static_cast<report_ZOTOPAMeasure*>(reports[pending.front()]);
  ZOTUnicodeString list;
  if (first->GetTemporaryFile("VizoDuvoBatch", 0, list) != 0) {
    for (size_t i : pending) logs[i].Failed("no batch list name");
    return results;
  }
  list = ZOTUnicodeString(list.Str() + ".list");
  const ZOTUnicodeString done(ZOTOPAMeasure_BatchList::DoneFileName(list.Str()));
  VizoDuvo* site = first->GetSite();
  // Each log's end counts as it is judged (the run's progress moves log by
  // log), not when the whole batch has ended.
  auto judged = [&](size_t i, long result) {
    results[i] = result;
    if (site != nullptr) site->ReportEnded(reports[i], result);
  };
  QuotedName quotedList(list.View());
  QuotedName outputDirectory(site ? site->_OutputDirectory.View() : std::string_view());
  char* argv[5] = {const_cast<char*>(kProgramName),
                   const_cast<char*>(oper_ZOTOPAMeasure_Slave::kBatchFlag), quotedList.c_str(),
                   outputDirectory.c_str(), nullptr};

  while (!pending.empty()) {
    std::vector<ZOTOPAMeasure_BatchList::Entry> entries;
    for (size_t i : pending) entries.push_back({logs[i].stream.Str(), logs[i].path.Str()});
    errno = 0;
    if (ZOTWriteFileAtomically(list, ZOTOPAMeasure_BatchList::Encode(entries)) != 0 ||
        ZOTWriteFileAtomically(done, std::string_view()) != 0) {
      const std::string reason = "batch list not written" + ZOTOPAMeasure_Reason(errno);
      for (size_t i : pending) logs[i].Failed(reason);
      break;
    }
    // Each log the slave records as ended is judged at once, by its
    // recorded status, while the slave goes on with the next: its stream is
    // read back here beside the slave's work. The time limit bounds each
    // log: the done file grows as each ends.
    size_t k = 0;
    auto judgeRecorded = [&] {
      std::string bytes;
      if (ZOTReadWholeFile(done, bytes) != 0) return false;
      const std::vector<int> statuses = ZOTOPAMeasure_BatchList::DecodeDone(bytes);
      const size_t before = k;
      for (; k < pending.size() && k < statuses.size(); ++k) {
        ZOTProcessStatus own;
        own.exited = true;
        own.code = statuses[k];
        auto* report = static_cast<report_ZOTOPAMeasure*>(reports[pending[k]]);
        judged(pending[k], logs[pending[k]].Judge(*report, SlaveFailure(own)));
      }
      return k != before;
    };
    const ZOTFileWatch watch(done);
    pid_t pid = 0;
    ZOTProcessStatus status;
    const long started = ZOTStartProcess(kProgramName, argv, 0, pid, status);
    const std::string processEnd =
        Ended(started, pid, status, judgeRecorded, ZOTWaitWake{&watch, kDoneLookMs});
    // What the slave recorded at its end; the first log it did not record
    // (the one under way) is judged by how the process ended.
    if (started == 0) judgeRecorded();
    if (k < pending.size()) {
      auto* report = static_cast<report_ZOTOPAMeasure*>(reports[pending[k]]);
      SlaveLog& log = logs[pending[k]];
      judged(pending[k], log.Judge(*report, processEnd));
      ++k;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
  }
  if (site != nullptr && site->RemovesStreamsAfterUse()) {
    RemoveRunFile(list);
    RemoveRunFile(done);
  }
  return results;
}
