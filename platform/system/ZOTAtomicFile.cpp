// ZOTAtomicFile: buffered writing into a temporary file, renamed at the end.
#include "ZOTAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "ZOTSysCalls.h"

ZOTAtomicFile::~ZOTAtomicFile() { Abandon(); }

long ZOTAtomicFile::Open(const ZOTUnicodeString& path, bool durable) {
  Abandon();
  if (path.IsEmpty()) {
    errno = ENOENT;
    return -1;
  }
  static std::atomic<unsigned> counter{0};
  // A name beside `path`, unique to this process and call; O_EXCL makes sure
  // nothing existing is ever opened, and a clash only moves to the next name.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    temp_ = path.Str() + suffix;
    fd_ = zotsys::openRetrying(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) return -1;
  }
  if (fd_ < 0) return -1;
  path_ = path.Str();
  used_ = 0;
  written_ = 0;
  error_ = 0;
  durable_ = durable;
  return 0;
}

bool ZOTAtomicFile::WriteOut(const char* data, size_t n) {
  if (error_ != 0) return false;
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (n > 0) {
    ssize_t w = zotsys::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (w == 0) {
      error_ = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    written_ += static_cast<size_t>(w);
  }
  return true;
}

void ZOTAtomicFile::Spill(std::string_view text) {
  if (!buffer_) {
    buffer_.reset(new char[kBufferBytes]);
    capacity_ = kBufferBytes;
  }
  WriteOut(buffer_.get(), used_);
  used_ = 0;
  if (text.size() >= kBufferBytes / 2) {
    WriteOut(text.data(), text.size());
  } else if (!text.empty()) {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

long ZOTAtomicFile::Patch(size_t offset, const void* bytes, size_t n) {
  if (offset > Size() || Size() - offset < n) return -1;
  const char* p = static_cast<const char*>(bytes);
  // The part already in the file, then the part still in the buffer.
  while (n > 0 && offset < written_) {
    if (error_ != 0 || fd_ < 0) return -1;
    const size_t part = n < written_ - offset ? n : written_ - offset;
    ssize_t w = zotsys::pwrite(fd_, p, part, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : EIO;
      return -1;
    }
    p += w;
    offset += static_cast<size_t>(w);
    n -= static_cast<size_t>(w);
  }
  if (n > 0) std::memcpy(buffer_.get() + (offset - written_), p, n);
  return 0;
}

long ZOTAtomicFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (used_ > 0) WriteOut(buffer_.get(), used_);
  used_ = 0;
  int err = error_;
  if (err == 0 && durable_) {
    while (zotsys::fsync(fd_) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
    }
  }
  if (!zotsys::closeChecked(fd_) && err == 0) err = errno;
  fd_ = -1;
  if (err == 0 && zotsys::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
  if (err != 0) {
    zotsys::unlink(temp_.c_str());
    temp_.clear();
    errno = err;
    return -1;
  }
  temp_.clear();
  return 0;
}

void ZOTAtomicFile::Abandon() {
  if (fd_ >= 0) {
    zotsys::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    const int saved = errno;
    zotsys::unlink(temp_.c_str());
    errno = saved;
    temp_.clear();
  }
}
