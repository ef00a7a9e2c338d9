// oper_ZOTOPAMeasure::RunSlave: one log's whole parse, as in process and in
// a slave: file identity, the line loop, the stream file, the cache copy and
// the closing line.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "ZOTConsole.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTFileNumber.h"
#include "ZOTOPAMeasure_CacheTurn.h"
#include "ZOTPLXMath.h"
#include "ds_Filename.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "reader/ZOTOPAMeasure_Cache.h"
#include "reader/ZOTOPAMeasure_FileIdentity.h"
#include "reader/ZOTOPAMeasure_LogReader.h"
#include "stream/report_ZOTOPAMeasureStr.h"
#include "util/ZOTOPAMeasure_Console.h"

namespace {

// Writes the report's stream file; a file that cannot be written is named
// with the reason (in process its results are still summed, out of process
// the master finds none). In process, when nothing needs the file, the
// results stay in the report instead.
void WriteStreamFile(report_ZOTOPAMeasure& report, const ZOTUnicodeString& fullPath) {
  if (report._HandOverInProcess) {
    report_ZOTOPAMeasureStr::HandOver(report);
    return;
  }
  errno = 0;
  if (report.WriteTemporaryFile() != 0) {
    ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::RunSlave  stream file not written for " +
                        ZOTOPAMeasure_Quoted(fullPath.View()) + ZOTOPAMeasure_Reason(errno));
  }
}

// WriteStreamFile; an error raised by the writing is flushed, so that the
// error scope's own handling cannot be left by it.
void WriteTemporaryFileInScope(report_ZOTOPAMeasure& report, const ZOTUnicodeString& fullPath) {
  try {
    WriteStreamFile(report, fullPath);
  } catch (const ZOTError& error) {
    ZOTError::Flush(error);
  } catch (const std::bad_alloc&) {
    // The stream stays as it was: the master finds no result in it.
  }
}

// The line of a parse that ran out of memory; it allocates nothing.
void PrintOutOfMemory(const ZOTUnicodeString& fullPath) {
  ZOTConsolePrintf("<* oper_ZOTOPAMeasure::RunSlave  out of memory on \"%s\"\n",
                   fullPath.CastToCharPtr());
}

}  // namespace

long oper_ZOTOPAMeasure::RunSlave(report_ZOTOPAMeasure* report) {
  return RunSlave(report, nullptr);
}

long oper_ZOTOPAMeasure::RunSlave(report_ZOTOPAMeasure* report,
                                  ZOTOPAMeasure_CacheTurn* cacheTurn) {
  if (report == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  ZOTUnicodeString fullPath;
  ZOTFileNumber log;
  // Out of memory ends this log's parse, never the run: nothing thrown by an
  // allocation leaves the call, and the log is closed.
  try {
    report->GetFileName(fullPath);
    const ds_Filename fileName(fullPath);
    if (!fileName._IsDefined) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
    if (!fileName._HasName) return ZOT_FAIL;
    report->_FileName = fullPath;

    long result = ZOT_FAIL;
    ZOTOPAMeasure_LogParse parse(*report, {_Sections, _KeyWords});
    try {
      [[maybe_unused]] PLXTkCompatCtx scope;
      int64_t created = 0;
      if (ZOTOPAMeasure_FileIdentity(*report, fullPath, fileName.GetName(), created) != 0) {
        return ZOT_FAIL;
      }
      parse.SetCreationTime(created);
      if (log.Open(fullPath, "r") == 0) {
        if (parse.ReadLines(log.Get()) != 0) return ZOT_FAIL;
        parse.Finish();
        ZOTFFlush(log.Get());
        log.Close();
        if (const int error = parse.ReadError(); error != 0) {
          ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::RunSlave  read error in " +
                              ZOTOPAMeasure_Quoted(fullPath.View()) + ": " + std::strerror(error));
        } else if (parse.Elucidation().LostCaseStudyPair()) {
          PrintOutOfMemory(fullPath);  // the test case lost a pair
        } else {
          result = ZOT_OK;
        }
      } else if (errno != ENOENT) {
        // A log that is not there has only its closing line; one that is
        // there but cannot be opened is named with the reason.
        ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::RunSlave  cannot open " +
                            ZOTOPAMeasure_Quoted(fullPath.View()) + ZOTOPAMeasure_Reason(errno));
      }
      WriteStreamFile(*report, fullPath);
    } catch (const ZOTError& error) {
      log.Close();
      parse.Finish();
      WriteTemporaryFileInScope(*report, fullPath);
      ZOTError::Flush(error);
      result = ZOT_FAIL;
    } catch (const std::bad_alloc&) {
      // As an error of the scope: the parse fails, the cache step and the
      // closing line follow.
      log.Close();
      parse.Finish();
      WriteTemporaryFileInScope(*report, fullPath);
      PrintOutOfMemory(fullPath);
      result = ZOT_FAIL;
    }

    const ZOTOPAMeasure_Elucidation& elucidation = parse.Elucidation();
    // Parsed ahead of its turn, the log is copied only after the logs before
    // it: the first of two logs with one cached name keeps it.
    if (cacheTurn) cacheTurn->Wait();
    const long copied = ZOTOPAMeasure_CacheCopy(
        *report, fullPath, elucidation.HasFramework() ? &elucidation.Framework() : nullptr);
    if (cacheTurn) cacheTurn->Done();
    if (copied != 0) return ZOT_FAIL;

    std::string message(" -- oper_ZOTOPAMeasure::RunSlave on \"");
    message.append(fullPath.View()).append("\" -> ").append(result == ZOT_OK ? "OK" : "FAILED");
    ZOTOPAMeasure_Print(message);
    return result;
  } catch (const std::bad_alloc&) {
    log.Close();
    PrintOutOfMemory(fullPath);
    return ZOT_FAIL;
  }
}
