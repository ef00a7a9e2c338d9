// The slave side of out-of-process execution: the slave's main reads the
// stream the master wrote, parses the log and writes the report back with
// its results (the master's side: report_ZOTOPAMeasure_Slave.cpp).
#include "oper_ZOTOPAMeasure_Slave.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTPLXMath.h"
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
  const bool hasOutput = argc >= 3 && argv[2] && *argv[2];
  if (hasOutput) site._OutputDirectory = ZOTUnicodeString(argv[2]);
  std::unique_ptr<report_ZOTOPAMeasure> report(new (std::nothrow) report_ZOTOPAMeasure(nullptr));
  if (!report) {
    ZOTOPAMeasure_Print("<* NULL  report_ZOTOPAMeasure   ");
    return 1;
  }
  if (hasOutput) report->SetSite(&site);

  errno = 0;
  if (report_ZOTOPAMeasureStr::ReadSlaveStream(*report, name) != ZOT_OK) {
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
  // The log named in the stream must be the one the master gave (argv[3]):
  // an altered stream would otherwise have another file read and copied
  // into Cache/ before the master refuses the result.
  if (argc >= 4 && argv[3]) {
    ZOTUnicodeString log;
    report->GetFileName(log);
    if (log.View() != std::string_view(argv[3])) {
      ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  stream names the log " +
                          ZOTOPAMeasure_Quoted(log.View()) + " instead of " +
                          ZOTOPAMeasure_Quoted(argv[3]));
      return 1;
    }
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
