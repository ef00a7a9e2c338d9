// File access over POSIX: a process-wide table of file numbers, each with its
// own read buffer, so that a log is read line by line with one read() per
// large block and memchr() for the line ends.
#include "ZOTFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ZOTMutex.h"
#include "ZOTSysCalls.h"
#include "ZOTWriteFileAtomically.h"

namespace {

constexpr int kMaxFiles = 4096;
constexpr size_t kReadBufferSize = 256 * 1024;
constexpr size_t kCompareChunk = 64 * 1024;

// One open file. Only the thread that owns the file number touches the
// fields after ZOTFOpen; `used` is what open and close publish. Each slot has
// a cache line of its own: threads reading their logs side by side through
// neighbouring file numbers would otherwise pass the line back and forth at
// every line read.
struct alignas(64) FileSlot {
  std::atomic<bool> used{false};
  int fd = -1;
  bool readable = false;
  bool writable = false;
  bool atEnd = false;   // a ZOTFGets found nothing more
  bool srcEof = false;  // read() returned 0: the buffer holds the rest
  int readError = 0;    // errno of a read() that failed, else 0
  std::unique_ptr<char[]> buf;
  size_t pos = 0;  // first unread byte of buf
  size_t len = 0;  // bytes held in buf
};

static_assert(sizeof(FileSlot) == 64, "one cache line a slot");

FileSlot g_slots[kMaxFiles];
ZOTMutex g_slotsMu;  // taken only by open and close

// File numbers are slot index + 1, so 0 never names a file.
FileSlot* SlotOf(int fileNumber) {
  if (fileNumber < 1 || fileNumber > kMaxFiles) return nullptr;
  FileSlot* s = &g_slots[fileNumber - 1];
  return s->used.load(std::memory_order_acquire) ? s : nullptr;
}

bool ParseMode(const char* mode, int& flags, bool& readable, bool& writable) {
  if (!mode || !*mode) return false;
  bool plus = std::strchr(mode + 1, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      readable = true;
      writable = plus;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      readable = plus;
      writable = true;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      readable = plus;
      writable = true;
      break;
    default:
      return false;
  }
  flags |= O_CLOEXEC;  // never leak into started processes
  return true;
}

// Writes all n bytes, retrying short writes and EINTR.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = zotsys::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {  // nothing moved: trying again would never end
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

ssize_t ReadSome(int fd, char* p, size_t n) {
  for (;;) {
    ssize_t r = zotsys::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

long ZOTFOpen(const ZOTUnicodeString& path, const char* mode, int& fileNumber) {
  int flags = 0;
  bool readable = false, writable = false;
  if (!ParseMode(mode, flags, readable, writable) || path.IsEmpty()) {
    errno = EINVAL;
    return -1;
  }
  const int fd = zotsys::openRetrying(path.CastToCharPtr(), flags, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (zotsys::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    zotsys::close(fd);
    errno = EISDIR;
    return -1;
  }
  ZOTMutexLock lock(g_slotsMu);
  for (int i = 0; i < kMaxFiles; ++i) {
    FileSlot& s = g_slots[i];
    if (s.used.load(std::memory_order_relaxed)) continue;
    s.fd = fd;
    s.readable = readable;
    s.writable = writable;
    s.atEnd = false;
    s.srcEof = false;
    s.readError = 0;
    s.pos = s.len = 0;
    s.used.store(true, std::memory_order_release);
    fileNumber = i + 1;
    return 0;
  }
  zotsys::close(fd);
  errno = EMFILE;
  return -1;
}

long ZOTFGets(char* buffer, int size, int fileNumber) {
  FileSlot* s = SlotOf(fileNumber);
  if (!s || !s->readable || !buffer || size < 2) {
    if (buffer && size > 0) buffer[0] = '\0';
    return -1;
  }
  if (!s->buf) s->buf.reset(new char[kReadBufferSize]);
  // Room for the NUL; a piece never exceeds what the read buffer holds.
  size_t want = static_cast<size_t>(size) - 1;
  if (want > kReadBufferSize) want = kReadBufferSize;
  for (;;) {
    size_t avail = s->len - s->pos;
    const char* p = s->buf.get() + s->pos;
    size_t scan = avail < want ? avail : want;
    const void* nl = std::memchr(p, '\n', scan);
    size_t take = 0;
    if (nl) {
      take = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
    } else if (avail >= want) {
      take = want;  // a long line: deliver one piece
    } else if (s->srcEof) {
      take = avail;  // the rest, a last line without a line feed
      if (take == 0) {
        s->atEnd = true;
        buffer[0] = '\0';
        return -1;
      }
    }
    if (take > 0) {
      std::memcpy(buffer, p, take);
      buffer[take] = '\0';
      s->pos += take;
      return 0;
    }
    // Need more bytes: move what is left to the front and fill up.
    if (s->pos > 0) {
      std::memmove(s->buf.get(), p, avail);
      s->pos = 0;
      s->len = avail;
    }
    ssize_t r = ReadSome(s->fd, s->buf.get() + s->len, kReadBufferSize - s->len);
    if (r < 0) {
      // Reading ends here; ZOTFError tells it from the end of the file.
      s->readError = errno != 0 ? errno : EIO;
      s->atEnd = true;
      buffer[0] = '\0';
      return -1;
    }
    if (r == 0) s->srcEof = true;
    s->len += static_cast<size_t>(r);
  }
}

long ZOTFEof(int fileNumber) {
  FileSlot* s = SlotOf(fileNumber);
  if (!s) return 0;
  return s->atEnd ? 0 : 1;
}

int ZOTFError(int fileNumber) {
  FileSlot* s = SlotOf(fileNumber);
  return s ? s->readError : EBADF;
}

long ZOTFWrite(const void* bytes, size_t n, int fileNumber) {
  FileSlot* s = SlotOf(fileNumber);
  if (!s || !s->writable || (!bytes && n > 0)) return -1;
  if (s->len > s->pos) {
    // Bytes read ahead: put the file offset back where the reader stands.
    zotsys::lseek(s->fd, -static_cast<off_t>(s->len - s->pos), SEEK_CUR);
  }
  s->pos = s->len = 0;
  s->srcEof = false;
  s->atEnd = false;
  return WriteAll(s->fd, static_cast<const char*>(bytes), n) ? 0 : -1;
}

// Writes go straight to the descriptor, so there is nothing pending here.
long ZOTFFlush(int fileNumber) { return SlotOf(fileNumber) ? 0 : -1; }

long ZOTFClose(int fileNumber) {
  FileSlot* s = SlotOf(fileNumber);
  if (!s) return -1;
  ZOTMutexLock lock(g_slotsMu);
  bool ok = zotsys::closeChecked(s->fd);
  s->fd = -1;
  s->buf.reset();
  s->pos = s->len = 0;
  s->used.store(false, std::memory_order_release);
  return ok ? 0 : -1;
}

long ZOTFCopy(const ZOTUnicodeString& from, const ZOTUnicodeString& to, int noReplace) {
  if (from.IsEmpty() || to.IsEmpty()) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK: a FIFO given as `from` is refused below, not waited on.
  int in = zotsys::openRetrying(from.CastToCharPtr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return -1;
  struct stat st {};
  errno = 0;
  if (zotsys::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    if (err == 0 || S_ISDIR(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    zotsys::close(in);
    errno = err;
    return -1;
  }
  // The copy is made under a fresh hidden name beside the destination, then
  // put in place in one step, with the source's permission bits.
  long rc = -1;
  try {
    // A failed copy fails the commit, with its reason.
    rc = ZOTWriteFileAtomically(to,
                                [in](ZOTAtomicFile& file) {
                                  (void)file.AppendFrom(in);
                                  return true;
                                },
                                {.noReplace = noReplace != 0,
                                 .mode = static_cast<int>(st.st_mode & 0777),
                                 .tempStem = ".zotcopy."});
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  const int err = errno;
  zotsys::close(in);
  errno = err;
  return rc;
}

namespace {

// Reads up to n bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ReadSome(fd, p + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// 1 when the two open files hold the same bytes, 0 when not, -1 on error.
long SameBytes(int fa, int fb) {
  struct stat sa, sb;
  if (zotsys::fstat(fa, &sa) != 0 || zotsys::fstat(fb, &sb) != 0) return -1;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return 0;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[2 * kCompareChunk]);
  if (!buf) {
    errno = ENOMEM;
    return -1;
  }
  char* const pa = buf.get();
  char* const pb = buf.get() + kCompareChunk;
  for (;;) {
    const ssize_t ra = ReadFull(fa, pa, kCompareChunk);
    const ssize_t rb = ReadFull(fb, pb, kCompareChunk);
    if (ra < 0 || rb < 0) return -1;
    if (ra != rb || std::memcmp(pa, pb, static_cast<size_t>(ra)) != 0) return 0;
    if (ra == 0) return 1;
  }
}

}  // namespace

long ZOTFSameContent(const ZOTUnicodeString& a, const ZOTUnicodeString& b) {
  int fa = zotsys::openRetrying(a.CastToCharPtr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fa < 0) return -1;
  int fb = zotsys::openRetrying(b.CastToCharPtr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fb < 0) {
    const int err = errno;
    zotsys::close(fa);
    errno = err;
    return -1;
  }
  const long rc = SameBytes(fa, fb);
  const int err = errno;
  zotsys::close(fa);
  zotsys::close(fb);
  errno = err;
  return rc;
}

long ZOTGetFileInfo(const ZOTUnicodeString& path, ZOTFileInfo& info) {
  if (path.IsEmpty()) return -1;
#ifdef STATX_BTIME
  struct statx stx;
  if (zotsys::statx(AT_FDCWD, path.CastToCharPtr(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) ==
      0) {
    info.size = static_cast<int64_t>(stx.stx_size);
    info.modified = stx.stx_mtime.tv_sec;
    if (stx.stx_mask & STATX_BTIME) {
      info.created = stx.stx_btime.tv_sec;
      info.createdIsBirth = true;
    } else {
      info.created = stx.stx_ctime.tv_sec;
      info.createdIsBirth = false;
    }
    return 0;
  }
  if (errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (zotsys::stat(path.CastToCharPtr(), &st) != 0) return -1;
  info.size = static_cast<int64_t>(st.st_size);
  info.modified = st.st_mtime;
  info.created = st.st_ctime;
  info.createdIsBirth = false;
  return 0;
}

long ZOTFileAccess(const ZOTUnicodeString& path, int mode) {
  if (path.IsEmpty()) return -1;
  if (mode == 0) {
    struct stat st;
    return zotsys::lstat(path.CastToCharPtr(), &st) == 0 ? 0 : -1;
  }
  return zotsys::access(path.CastToCharPtr(), mode) == 0 ? 0 : -1;
}

long _ZOTFileAccess(const ZOTUnicodeString& path, int mode, int) {
  return ZOTFileAccess(path, mode);
}

long _ZOTCreateDirectory(const ZOTUnicodeString& path) {
  if (path.IsEmpty()) return -1;
  return zotsys::mkdir(path.CastToCharPtr(), 0777) == 0 ? 0 : -1;
}

long ZOTSplitPathEx(const ZOTUnicodeString* path, ZOTUnicodeString& directory,
                    ZOTUnicodeString& fileName) {
  if (!path || path->IsEmpty()) return -1;
  const std::string& p = path->Str();
  if (p.back() == '/') return -1;
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    directory = ZOTUnicodeString();
    fileName = ZOTUnicodeString(p);
  } else {
    directory = ZOTUnicodeString(slash == 0 ? std::string("/") : p.substr(0, slash));
    fileName = ZOTUnicodeString(p.substr(slash + 1));
  }
  return 0;
}

bool ZOTIsDirectory(const ZOTUnicodeString& path) {
  struct stat st;
  return !path.IsEmpty() && zotsys::stat(path.CastToCharPtr(), &st) == 0 && S_ISDIR(st.st_mode);
}

long ZOTReadWholeFile(const ZOTUnicodeString& path, std::string& out) {
  out.clear();
  if (path.IsEmpty()) return -1;
  int fd = zotsys::openRetrying(path.CastToCharPtr(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (zotsys::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    zotsys::close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t r = ReadSome(fd, chunk, sizeof chunk);
    if (r < 0) {
      zotsys::close(fd);
      out.clear();
      return -1;
    }
    if (r == 0) break;
    out.append(chunk, static_cast<size_t>(r));
  }
  zotsys::close(fd);
  return 0;
}
