// ZOTAtomicFile: buffered writing into a temporary file, renamed at the end.
#include "ZOTAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "ZOTSysCalls.h"
#include "ZOTTemporaryFiles.h"

ZOTAtomicFile::~ZOTAtomicFile() { Abandon(); }

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

long ZOTAtomicFile::Open(const ZOTUnicodeString& path, const ZOTAtomicFileOptions& options) {
  Abandon();
  used_ = 0;
  written_ = 0;
  startedOut_ = 0;
  error_ = 0;
  if (path.IsEmpty()) {
    errno = ENOENT;
    return -1;
  }
  if (options.tempStem.empty()) {
    static std::atomic<unsigned> counter{0};
    // A name beside `path`, unique to this process and call; O_EXCL makes
    // sure nothing existing is ever opened, and a clash only moves to the
    // next name.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      char suffix[64];
      std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()),
                    counter.fetch_add(1, std::memory_order_relaxed));
      temp_ = path.Str() + suffix;
      fd_ = ZOTMakeTemporaryFile(temp_, [](std::string& name) {
        return zotsys::openRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      });
      if (fd_ < 0 && errno != EEXIST) break;
    }
  } else {
    // mkostemp opens with O_EXCL under a fresh random name.
    temp_ = DirectoryOf(path.Str());
    temp_ += '/';
    temp_ += options.tempStem;
    temp_ += "XXXXXX";
    fd_ = ZOTMakeTemporaryFile(
        temp_, [](std::string& name) { return zotsys::mkostemp(name.data(), O_CLOEXEC); });
  }
  if (fd_ < 0) {
    temp_.clear();
    error_ = errno;
    return -1;
  }
  path_ = path.Str();
  durable_ = options.durable;
  noReplace_ = options.noReplace;
  mode_ = options.mode;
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
  // A durable file's bytes start for the disk as they are written, so that
  // the flush at the commit has only the last of them to wait for; the
  // flush reports any failure.
  if (durable_ && written_ - startedOut_ >= kWritebackBytes) {
    (void)zotsys::sync_file_range(fd_, static_cast<off_t>(startedOut_),
                                  static_cast<off_t>(written_ - startedOut_),
                                  SYNC_FILE_RANGE_WRITE);
    startedOut_ = written_;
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

bool ZOTAtomicFile::CopyByReading(int in) {
  if (!buffer_) {
    buffer_.reset(new char[kBufferBytes]);
    capacity_ = kBufferBytes;
  }
  for (;;) {
    const ssize_t r = zotsys::read(in, buffer_.get(), capacity_);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error_ = errno;
      return false;
    }
    if (r == 0) return true;
    if (!WriteOut(buffer_.get(), static_cast<size_t>(r))) return false;
  }
}

long ZOTAtomicFile::AppendFrom(int in) {
  if (used_ > 0) Spill(std::string_view());
  if (error_ == 0 && fd_ < 0) error_ = EBADF;
  if (error_ != 0) {
    errno = error_;
    return -1;
  }
  constexpr size_t kChunk = size_t{1} << 30;
  for (;;) {
    const ssize_t n = zotsys::copy_file_range(in, nullptr, fd_, nullptr, kChunk, 0);
    if (n > 0) {
      written_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // 0: the end of the file, or a file whose size the kernel does not know
    // (proc and the like report 0 bytes). The reading loop finds out, from
    // the offsets reached. A refusal by the kernel or the file system falls
    // back the same way.
    if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM || errno == ETXTBSY) {
      if (CopyByReading(in)) return 0;
    } else {
      error_ = errno;
    }
    errno = error_;
    return -1;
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

long ZOTAtomicFile::Sync() {
  if (used_ > 0) WriteOut(buffer_.get(), used_);
  used_ = 0;
  if (error_ == 0 && fd_ < 0) error_ = EBADF;
  if (error_ == 0 && durable_) {
    while (zotsys::fsync(fd_) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        break;
      }
    }
  }
  if (error_ != 0) {
    errno = error_;
    return -1;
  }
  return 0;
}

long ZOTAtomicFile::Commit() {
  if (fd_ < 0) {
    errno = error_ != 0 ? error_ : EBADF;  // the failed Open's reason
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
  if (err == 0 && mode_ >= 0) (void)zotsys::fchmod(fd_, static_cast<mode_t>(mode_) & 0777);
  if (!zotsys::closeChecked(fd_) && err == 0) err = errno;
  fd_ = -1;
  long rc = -1;
  if (err == 0) {
    rc = ZOTPlaceTemporaryFile(temp_, [this] { return PutInPlace(); });
    if (rc < 0) err = errno;
  }
  if (rc != 0) zotsys::unlink(temp_.c_str());
  ZOTForgetTemporaryFile(temp_);
  temp_.clear();
  if (rc < 0) errno = err;
  return rc;
}

long ZOTAtomicFile::PutInPlace() {
  if (!noReplace_) return zotsys::rename(temp_.c_str(), path_.c_str()) == 0 ? 0 : -1;
  if (zotsys::link(temp_.c_str(), path_.c_str()) == 0) {
    zotsys::unlink(temp_.c_str());  // the file lives on under the target's name
    return 0;
  }
  if (errno == EEXIST) return 1;
  // File systems without hard links: an atomic rename that never replaces.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
    if (zotsys::renameNoReplace(temp_.c_str(), path_.c_str()) == 0) return 0;
    if (errno == EEXIST) return 1;
  }
  return -1;
}

void ZOTAtomicFile::Abandon() {
  if (fd_ >= 0) {
    zotsys::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    const int saved = errno;
    zotsys::unlink(temp_.c_str());
    ZOTForgetTemporaryFile(temp_);
    errno = saved;
    temp_.clear();
  }
}
