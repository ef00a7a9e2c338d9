#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace verdict {

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  std::string tmpl = path + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  auto fail = [&](const char* what) {
    *error = std::string("cannot ") + what + " \"" + path + "\": " + std::strerror(errno);
    return false;
  };
  if (fd < 0) return fail("create a temporary file for");
  // mkstemp makes the file 0600; give it the usual mode for a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      close(fd);
      unlink(name.data());
      errno = saved ? saved : EIO;
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = fsync(fd) == 0;
  const int syncErrno = errno;
  if (close(fd) != 0 || !synced) {
    const int saved = synced ? errno : syncErrno;
    unlink(name.data());
    errno = saved;
    return fail("write");
  }
  if (rename(name.data(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(name.data());
    errno = saved;
    return fail("write");
  }
  return true;
}

}  // namespace verdict
