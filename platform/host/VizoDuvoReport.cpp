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

VizoDuvoReport::Naming& VizoDuvoReport::Names() {
  if (!naming_) naming_ = std::make_unique<Naming>();
  return *naming_;
}

// Makes the temporary file and prefix when the report has none yet; a report
// read from a stream keeps the ones it was given.
long VizoDuvoReport::EnsureNaming() {
  if (naming_ && !naming_->tempFile.IsEmpty()) return 0;
  ZOTUnicodeString dir = ZOTRunTempDirectory();
  if (dir.IsEmpty()) return -1;
  Naming& names = Names();
  if (names.prefix.IsEmpty()) names.prefix = ZOTNextTemporaryPrefix();
  ZOTUnicodeString file = dir;
  file += '/';
  file += names.prefix;
  names.tempFile = file;
  return 0;
}

// A naming that changes makes the stream's kept name stale.
void VizoDuvoReport::SetTemporaryPrefix(const ZOTUnicodeString& prefix) {
  Naming& names = Names();
  if (names.prefix == prefix) return;
  names.prefix = prefix;
  names.streamFile.Empty();
}

void VizoDuvoReport::SetTemporaryFile(const ZOTUnicodeString& file) {
  Naming& names = Names();
  if (names.tempFile == file) return;
  names.tempFile = file;
  names.streamFile.Empty();
}

long VizoDuvoReport::GetTemporaryFile(const char* tag, int index, ZOTUnicodeString& name) {
  name.Empty();
  if (EnsureNaming() != 0) return -1;
  name = naming_->tempFile;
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
  if (!naming_ || (naming_->prefix.IsEmpty() && naming_->tempFile.IsEmpty())) EnsureNaming();
  return naming_ ? naming_->prefix : ZOTUnicodeString();
}

long VizoDuvoReport::GetReportTemporaryFile(ZOTUnicodeString& name) {
  if (GetTemporaryFile("VizoDuvoReport", 0, name) != 0) return -1;
  name += std::string_view(".ZOTPLXStream");
  if (naming_->streamFile != name) naming_->streamFile = name;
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
  if (!naming_ || naming_->tempFile.IsEmpty()) return;  // never named: nothing was written
  // The name kept when the stream was named: nothing to allocate, so that
  // a run out of memory leaves no stream behind either.
  const ZOTUnicodeString& streamFile = naming_->streamFile;
  if (streamFile.IsEmpty()) {
    ZOTUnicodeString name;
    try {
      GetReportTemporaryFile(name);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (streamFile.IsEmpty() || !ZOTIsInRunTempDirectory(streamFile)) return;
  const int saved = errno;
  zotsys::unlink(streamFile.CastToCharPtr());
  errno = saved;
}

long VizoDuvoReport::CreateThreadAndRun(VizoDuvo* site) {
  if (!site) return -1;
  return site->QueueWorker(this);
}
