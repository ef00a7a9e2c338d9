// ZOTWriteFileAtomically: one ZOTAtomicFile, opened, filled and committed.
#include "ZOTWriteFileAtomically.h"

#include <cerrno>

long ZOTWriteFileAtomically(const ZOTUnicodeString& path,
                            const std::function<bool(ZOTAtomicFile& file)>& fill,
                            const ZOTAtomicFileOptions& options) {
  ZOTAtomicFile file;
  const bool opened = file.Open(path, options) == 0;
  const int openError = errno;
  if (!fill(file)) {
    // A producer that gave up after a failed write failed for its reason.
    errno = !opened ? openError : file.Error() != 0 ? file.Error() : ECANCELED;
    return -1;  // the temporary file goes with `file`
  }
  if (!opened) {
    errno = openError;
    return -1;
  }
  return file.Commit();
}

long ZOTWriteFileAtomically(const ZOTUnicodeString& path, std::string_view bytes,
                            const ZOTAtomicFileOptions& options) {
  return ZOTWriteFileAtomically(
      path,
      [bytes](ZOTAtomicFile& file) {
        file.Append(bytes);
        return true;
      },
      options);
}
