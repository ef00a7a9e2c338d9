// The host's report base: temporary naming, the stream file written and read
// through the report's WriteSite and ReadSite, and the hand-over to workers.
#include "VizoDuvoReport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTConsole.h"
#include "ZOTFile.h"
#include "ZOTSysCalls.h"
#include "ZOTWriteFileAtomically.h"

VizoDuvoReport::VizoDuvoReport(VizoDuvoFile* file) : _File(file) {}

VizoDuvoReport::~VizoDuvoReport() {
  if (site_) site_->Forget(this);
}

// Makes the temporary file and prefix when the report has none yet; a report
// read from a stream keeps the ones it was given.
long VizoDuvoReport::EnsureNaming() {
  if (!tempFile_.IsEmpty()) return 0;
  ZOTUnicodeString dir = ZOTRunTempDirectory();
  if (dir.IsEmpty()) return -1;
  if (prefix_.IsEmpty()) prefix_ = ZOTNextTemporaryPrefix();
  ZOTUnicodeString file = dir;
  file += '/';
  file += prefix_;
  tempFile_ = file;
  return 0;
}

// A naming that changes makes the stream's kept name stale.
void VizoDuvoReport::SetTemporaryPrefix(const ZOTUnicodeString& prefix) {
  if (prefix_ == prefix) return;
  prefix_ = prefix;
  streamFile_.Empty();
}

void VizoDuvoReport::SetTemporaryFile(const ZOTUnicodeString& file) {
  if (tempFile_ == file) return;
  tempFile_ = file;
  streamFile_.Empty();
}

long VizoDuvoReport::GetTemporaryFile(const char* tag, int index, ZOTUnicodeString& name) {
  name.Empty();
  if (EnsureNaming() != 0) return -1;
  name = tempFile_;
  if (tag && *tag) {
    name += '.';
    name += std::string_view(tag);
  }
  if (index != 0) {
    name += '.';
    name += std::string_view(std::to_string(index));
  }
  return 0;
}

ZOTUnicodeString VizoDuvoReport::GetTemporaryPrefix() {
  if (prefix_.IsEmpty() && tempFile_.IsEmpty()) EnsureNaming();
  return prefix_;
}

long VizoDuvoReport::GetReportTemporaryFile(ZOTUnicodeString& name) {
  if (GetTemporaryFile("VizoDuvoReport", 0, name) != 0) return -1;
  name += std::string_view(".ZOTPLXStream");
  if (streamFile_ != name) streamFile_ = name;
  return 0;
}

long VizoDuvoReport::WriteTemporaryFile() {
  ZOTUnicodeString name;
  if (GetReportTemporaryFile(name) != 0) return -1;
  // Written as it is produced into a file beside the name, put in place
  // only when complete: a failure leaves what was there before.
  const long rc = ZOTWriteFileAtomically(name, [this](ZOTAtomicFile& file) {
    ZOTPLXStream stream(&file);
    return WriteSite(stream) == 0 && !stream.Failed() && stream.GetImpl() != nullptr;
  });
  return rc == 0 ? 0 : -1;
}

long VizoDuvoReport::ReadTemporaryFile(const ZOTUnicodeString& name) {
  if (!ZOTIsInRunTempDirectory(name)) {
    ZOTConsolePrintf("<* VizoDuvoReport::ReadTemporaryFile refused \"%s\"\n", name.CastToCharPtr());
    errno = 0;
    return -1;
  }
  std::string bytes;
  if (ZOTReadWholeFile(name, bytes) != 0) return -1;
  ZOTPLXStream stream(std::move(bytes));
  const long rc = ReadSite(stream);
  if (rc != 0) errno = 0;  // read whole, but no valid stream
  return rc;
}

void VizoDuvoReport::RemoveReportTemporaryFile() {
  if (tempFile_.IsEmpty()) return;  // never named: nothing was written
  // The name kept when the stream was named: nothing to allocate, so that
  // a run out of memory leaves no stream behind either.
  if (streamFile_.IsEmpty()) {
    ZOTUnicodeString name;
    try {
      GetReportTemporaryFile(name);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (streamFile_.IsEmpty() || !ZOTIsInRunTempDirectory(streamFile_)) return;
  const int saved = errno;
  zotsys::unlink(streamFile_.CastToCharPtr());
  errno = saved;
}

long VizoDuvoReport::CreateThreadAndRun(VizoDuvo* site) {
  if (!site) return -1;
  return site->QueueWorker(this);
}
