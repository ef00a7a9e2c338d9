// ZOTechSetOfChar: text buffer and its writing to files.
#include "ZOTechSetOfChar.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "ZOTFile.h"

long ZOTechSetOfChar::Write(int fileNumber) const {
  if (buf_.empty()) return 0;
  return ZOTFWrite(buf_.data(), buf_.size(), fileNumber) < 0 ? -1 : 0;
}

namespace {

// Writes all of `data` to `fd`, retrying short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

long ZOTechSetOfChar::WriteFileAtomically(const ZOTUnicodeString& path) const {
  if (path.IsEmpty()) {
    errno = ENOENT;
    return -1;
  }
  static std::atomic<unsigned> counter{0};
  // A name beside `path`, unique to this process and call; O_EXCL makes sure
  // nothing existing is ever opened, and a clash only moves to the next name.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    temp = path.Str() + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  bool ok = WriteAll(fd, buf_.data(), buf_.size());
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.CastToCharPtr()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = err;
    return -1;
  }
  return 0;
}
