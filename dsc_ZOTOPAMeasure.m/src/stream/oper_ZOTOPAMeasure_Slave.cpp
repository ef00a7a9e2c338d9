// Out-of-process execution: the master writes a report's stream file and has
// a host worker start the slave program on it; the slave's main reads the
// stream, parses the log and writes the report back with its results.
#include "stream/oper_ZOTOPAMeasure_Slave.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTPLXMath.h"
#include "ZOTProcess.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"
#include "util/ZOTOPAMeasure_Console.h"

namespace oper_ZOTOPAMeasure_Slave {

QuotedName::QuotedName(std::string_view text) {
  const size_t need = text.size() + 3;  // two quotes and the NUL
  if (need <= kStackBytes) {
    data_ = stack_;
  } else {
    heap_.reset(new char[need]);
    data_ = heap_.get();
  }
  data_[0] = '"';
  std::memcpy(data_ + 1, text.data(), text.size());
  data_[text.size() + 1] = '"';
  data_[text.size() + 2] = '\0';
}

}  // namespace oper_ZOTOPAMeasure_Slave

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
  // argv[2]: the output directory, so that the slave's parse caches its log
  // and ends as it does in the master's process.
  std::optional<QuotedName> outputDirectory;
  if (VizoDuvo* site = GetSite()) outputDirectory.emplace(site->_OutputDirectory.View());

  _SlaveArgv[0] = const_cast<char*>(kProgramName);
  _SlaveArgv[1] = quoted.c_str();
  _SlaveArgv[2] = nullptr;
  char* argv[4] = {_SlaveArgv[0], _SlaveArgv[1],
                   outputDirectory ? outputDirectory->c_str() : nullptr, nullptr};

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

namespace {

// The slave's work once its arguments are known; may throw ZOTError.
int RunSlaveProcess(int argc, char** argv) {
  const ZOTUnicodeString name(argv[1]);
  // The stream lies in the master's run directory; reading and writing back
  // are allowed there only.
  if (name.View().find('/') == std::string_view::npos) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  no directory in " +
                        ZOTOPAMeasure_Quoted(name.View()));
    return 1;
  }
  if (!ZOTAdoptRunTempDirectory(name)) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  not in a private run directory: " +
                        ZOTOPAMeasure_Quoted(name.View()));
    return 1;
  }

  // The site gives the parse the master's output directory; it outlives the
  // report, whose destructor tells its site.
  VizoDuvo site;
  if (argc >= 3 && argv[2]) site._OutputDirectory = ZOTUnicodeString(argv[2]);
  std::unique_ptr<report_ZOTOPAMeasure> report(new (std::nothrow) report_ZOTOPAMeasure(nullptr));
  if (!report) {
    ZOTOPAMeasure_Print("<* NULL  report_ZOTOPAMeasure   ");
    return 1;
  }
  if (argc >= 3 && argv[2]) report->SetSite(&site);

  errno = 0;
  if (report->ReadTemporaryFile(name) != ZOT_OK) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  cannot read " +
                        ZOTOPAMeasure_Quoted(name.View()) + ZOTOPAMeasure_Reason(errno));
    return 1;
  }
  // RunSlave writes back to the name the stream's own naming gives: it must
  // be the file given, or a corrupted stream could send the write elsewhere.
  ZOTUnicodeString computed;
  if (report_ZOTOPAMeasureStr::StreamFileName(*report, computed) != ZOT_OK || computed != name) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  stream names " +
                        ZOTOPAMeasure_Quoted(computed.View()) + " instead of " +
                        ZOTOPAMeasure_Quoted(name.View()));
    return 1;
  }
  const long rc = oper_ZOTOPAMeasure::RunSlave(report.get());
  report.reset();
  // A failed parse fails the slave, as it fails the file in process.
  return rc == ZOT_OK ? 0 : 1;
}

}  // namespace

int oper_ZOTOPAMeasure::main(int argc, char** argv, char** envp) {
  (void)envp;
  if (argc < 2 || !argv || !argv[1]) {
    ZOTOPAMeasure_Print("<* Not enough arguments for oper_ZOTOPAMeasure::main()  ");
    return 1;
  }
  ZOTOPAMeasure_Print("  ReportFileName = " + ZOTOPAMeasure_Quoted(argv[1]));
  // Nothing thrown leaves the slave's entry.
  try {
    return RunSlaveProcess(argc, argv);
  } catch (const ZOTError& error) {
    ZOTError::Flush(error);
  } catch (const std::exception& error) {
    ZOTOPAMeasure_Print(std::string("<* oper_ZOTOPAMeasure::main  ") + error.what());
  }
  return 1;
}

extern "C" DSC_EXPORT int dsc_ZOTOPAMeasure_SlaveMain(int argc, char** argv, char** envp) {
  return oper_ZOTOPAMeasure::main(argc, argv, envp);
}
