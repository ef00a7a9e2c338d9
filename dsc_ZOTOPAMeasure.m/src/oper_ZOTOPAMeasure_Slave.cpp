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
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/ZOTOPAMeasure_BatchList.h"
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

int RunBatch(int argc, char** argv, char** envp, OneLog one) {
  if (argc < 3 || !argv || !argv[2] || !one) {
    ZOTOPAMeasure_Print("<* Not enough arguments for oper_ZOTOPAMeasure::main()  ");
    return 1;
  }
  const ZOTUnicodeString list(argv[2]);
  // The list lies in the master's run directory, beside the streams.
  if (!ZOTAdoptRunTempDirectory(list)) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  not in a private run directory: " +
                        ZOTOPAMeasure_Quoted(list.View()));
    return 1;
  }
  std::string bytes;
  std::vector<ZOTOPAMeasure_BatchList::Entry> entries;
  errno = 0;
  if (ZOTReadWholeFile(list, bytes) != 0 || !ZOTOPAMeasure_BatchList::Decode(bytes, entries)) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  cannot read the batch list " +
                        ZOTOPAMeasure_Quoted(list.View()) + ZOTOPAMeasure_Reason(errno));
    return 1;
  }
  const ZOTUnicodeString doneName(ZOTOPAMeasure_BatchList::DoneFileName(list.Str()));
  int done = -1;
  errno = 0;
  if (ZOTFOpen(doneName, "a", done) != 0) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  cannot write " +
                        ZOTOPAMeasure_Quoted(doneName.View()) + ZOTOPAMeasure_Reason(errno));
    return 1;
  }
  std::string outputDirectory = argc >= 4 && argv[3] ? argv[3] : "";
  bool allWell = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    ZOTOPAMeasure_BatchList::Entry& e = entries[i];
    char* one_argv[5] = {argv[0], e.stream.data(), outputDirectory.data(), e.log.data(), nullptr};
    const int status = one(4, one_argv, envp);
    allWell = allWell && status == 0;
    // The line goes out at once: the master counts a log as ended only
    // when its line is there.
    const std::string line = ZOTOPAMeasure_BatchList::DoneLine(i, status);
    if (ZOTFWrite(line.data(), line.size(), done) != 0 || ZOTFFlush(done) != 0) {
      ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::main  cannot write " +
                          ZOTOPAMeasure_Quoted(doneName.View()) + ZOTOPAMeasure_Reason(errno));
      ZOTFClose(done);
      return 1;
    }
  }
  if (ZOTFClose(done) != 0) return 1;
  return allWell ? 0 : 1;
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

extern "C" DSC_EXPORT int dsc_ZOTOPAMeasure_SlaveBatchMain(int argc, char** argv, char** envp) {
  try {
    return oper_ZOTOPAMeasure_Slave::RunBatch(argc, argv, envp, &oper_ZOTOPAMeasure::main);
  } catch (const std::exception& error) {
    ZOTOPAMeasure_Print(std::string("<* oper_ZOTOPAMeasure::main  ") + error.what());
  }
  return 1;
}
