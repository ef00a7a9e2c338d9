/*
 * Opens a file through the zotsys calls, refuses one that is not regular, and hands over its bytes
 * as one string or line by line. Both readers start in OpenRegular, which returns an open
 * descriptor the caller must close, and then loop over ReadSome until it reports the end. The size
 * taken at opening is a hint for reserving or for `onSize`; reading stops where read() returns 0,
 * so a file whose length changes meanwhile is still read to its end.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ZOTSysCalls.h"

namespace verdict {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

namespace {

// An input file opened and checked: only a regular file is read.
int OpenRegular(const std::string& named, const std::string& path, off_t* size,
                std::string* error) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below.
  const int fd = zotsys::openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + named + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (zotsys::fstat(fd, &st) != 0) {
    *error = "cannot read " + named + ": " + std::strerror(errno);
    // The message is built before this close, which may itself change errno.
    zotsys::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = named + " is " + KindOf(st.st_mode) + ", not a regular file";
    zotsys::close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// Reads up to `room` bytes at `to`: the count, 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, char* to, size_t room) {
  for (;;) {
    const ssize_t n = zotsys::read(fd, to, room);
    // A signal can interrupt a read before it has delivered a byte; that is no failure of the
    // file, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

bool ReadInputFile(const std::string& path, const std::string& what, std::string* text,
                   std::string* error) {
  text->clear();
  const std::string named = what + "\"" + path + "\"";
  off_t size = 0;
  const int fd = OpenRegular(named, path, &size, error);
  if (fd < 0) return false;
  if (size > 0) text->reserve(static_cast<size_t>(size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ReadSome(fd, chunk, sizeof chunk);
    if (n < 0) {
      *error = "cannot read " + named + ": " + std::strerror(errno);
      zotsys::close(fd);
      // A failed read leaves no partial text that a caller could take for the whole file.
      text->clear();
      return false;
    }
    if (n == 0) break;
    text->append(chunk, static_cast<size_t>(n));
  }
  zotsys::close(fd);
  return true;
}

bool ReadInputLines(const std::string& path, const std::string& what,
                    const std::function<void(std::string_view)>& onLine, std::string* error,
                    const std::function<void(size_t)>& onSize) {
  const std::string named = what + "\"" + path + "\"";
  off_t size = 0;
  const int fd = OpenRegular(named, path, &size, error);
  if (fd < 0) return false;
  // Closed however this returns: `onLine` may throw (out of memory).
  struct Closer {
    int fd;
    ~Closer() { zotsys::close(fd); }
  } closer{fd};
  if (onSize) onSize(size > 0 ? static_cast<size_t>(size) : 0);
  constexpr size_t kPiece = size_t{1} << 20;
  std::string buffer(kPiece, '\0');
  size_t held = 0;  // bytes of a line not yet ended, at the buffer's start
  for (;;) {
    // Keeps at least half a piece free for the next read. With 600,000 bytes held in the first
    // 1,048,576, 448,576 are free, less than 524,288, so the buffer doubles; resize keeps the held
    // bytes.
    if (buffer.size() - held < kPiece / 2) buffer.resize(buffer.size() * 2);  // a long line
    const ssize_t n = ReadSome(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0) {
      *error = "cannot read " + named + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    const size_t end = held + static_cast<size_t>(n);
    size_t start = 0;
    for (;;) {
      const void* lf = std::memchr(buffer.data() + start, '\n', end - start);
      if (lf == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - buffer.data());
      // The view points into the buffer, which is overwritten or reallocated later, so `onLine`
      // must copy what it wants to keep. Lines handed over before a later read error are not taken
      // back.
      onLine(std::string_view(buffer.data() + start, at - start));
      start = at + 1;
    }
    held = end - start;
    // The unfinished line moves to the front, where the next read continues it. Source and target
    // may overlap, hence memmove; with `start` at 0 it already lies there.
    if (held > 0 && start > 0) std::memmove(buffer.data(), buffer.data() + start, held);
  }
  // Bytes after the last line feed form a final line; a file that ends in a line feed gets no
  // extra empty one.
  if (held > 0) onLine(std::string_view(buffer.data(), held));
  return true;
}

}  // namespace verdict
