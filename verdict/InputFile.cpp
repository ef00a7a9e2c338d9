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

bool ReadInputFile(const std::string& path, const std::string& what, std::string* text,
                   std::string* error) {
  text->clear();
  const std::string named = what + "\"" + path + "\"";
  // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below.
  const int fd = zotsys::openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + named + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (zotsys::fstat(fd, &st) != 0) {
    *error = "cannot read " + named + ": " + std::strerror(errno);
    zotsys::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = named + " is " + KindOf(st.st_mode) + ", not a regular file";
    zotsys::close(fd);
    return false;
  }
  if (st.st_size > 0) text->reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = zotsys::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + named + ": " + std::strerror(errno);
      zotsys::close(fd);
      text->clear();
      return false;
    }
    if (n == 0) break;
    text->append(chunk, static_cast<size_t>(n));
  }
  zotsys::close(fd);
  return true;
}

}  // namespace verdict
