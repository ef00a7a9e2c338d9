// The master's side of out-of-process execution: a report's stream file is
// written and a host worker starts the slave program on it, waits for its
// end and reads the stream back beside the other slaves.
#include <cerrno>
#include <csignal>
#include <string>

#include "VizoDuvo.h"
#include "ZOTFile.h"
#include "ZOTPLXMath.h"
#include "ZOTProcess.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure_Slave.h"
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

}  // namespace

// Writes the stream file (identity, temporary naming and option lists, no
// results yet) and has the host start the worker that runs StartProcess.
long report_ZOTOPAMeasure::CreateThreadAndRun(VizoDuvo* site) {
  ZOTUnicodeString path;
  GetFileName(path);
  errno = 0;
  if (WriteTemporaryFile() != 0) {
    // The worker still runs: the slave finds no stream and StartProcess
    // reports the failure for this log.
    ZOTOPAMeasure_Print(
        "<* report_ZOTOPAMeasure::CreateThreadAndRun  stream file not written for " +
        ZOTOPAMeasure_Quoted(path.View()) + ZOTOPAMeasure_Reason(errno));
  }
  if (site == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  if (VizoDuvoReport::CreateThreadAndRun(site) != 0) {
    // Without a worker the log would silently never be parsed.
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
  ZOTUnicodeString path;
  GetFileName(path);
  auto failed = [&path](std::string_view reason) {
    ZOTOPAMeasure_Print(std::string("<* ") + kProgramName + " failed on " +
                        ZOTOPAMeasure_Quoted(path.View()) + ": " + std::string(reason));
    return ZOT_FAIL;
  };

  ZOTUnicodeString stream;
  if (report_ZOTOPAMeasureStr::StreamFileName(*this, stream) != ZOT_OK) {
    return failed("no stream file name");
  }
  std::string before;
  const bool hadBefore = ZOTReadWholeFile(stream, before) == 0;

  QuotedName quoted(stream.View());
  // argv[2]: the output directory (empty without a site), so that the
  // slave's parse caches its log and ends as it does in the master's
  // process; argv[3]: the log, which the slave finds in the stream before it
  // reads or copies anything.
  const VizoDuvo* site = GetSite();
  QuotedName outputDirectory(site ? site->_OutputDirectory.View() : std::string_view());
  QuotedName log(path.View());

  _SlaveArgv[0] = const_cast<char*>(kProgramName);
  _SlaveArgv[1] = quoted.c_str();
  _SlaveArgv[2] = nullptr;
  char* argv[5] = {_SlaveArgv[0], _SlaveArgv[1], outputDirectory.c_str(), log.c_str(), nullptr};

  std::string reason;
  pid_t pid = 0;
  ZOTProcessStatus status;
  if (ZOTStartProcess(kProgramName, argv, 0, pid, status) != 0) {
    reason = "not started";
  } else if (ZOTWaitProcess(pid, status) != 0) {
    reason = "wait failed";
  } else {
    reason = SlaveFailure(status);
    if (reason.empty() && !StreamRewritten(stream, hadBefore, before)) {
      reason = "no result in its stream";
    }
    // The stream is read back here, beside the other slaves, rather than
    // one report after the other in the end-of-process pass.
    if (reason.empty()) _PreRead = report_ZOTOPAMeasureStr::PreReadStream(*this, stream);
    std::string logPath;
    if (reason.empty() && !_PreRead &&
        report_ZOTOPAMeasureStr::ReadLogPath(stream, logPath) == ZOT_OK && logPath != path.View()) {
      // The master refuses it when it reads the stream back.
      reason = "its stream holds another log, " + ZOTOPAMeasure_Quoted(logPath);
    }
  }

  _SlaveArgv[0] = _SlaveArgv[1] = _SlaveArgv[2] = nullptr;
  return reason.empty() ? ZOT_OK : failed(reason);
}
