#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <vector>

namespace verdict {

bool WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string* error) {
  std::string tmpl = path + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  auto fail = [&](const char* what, int err) {
    *error = std::string("cannot ") + what + " \"" + path + "\": " + std::strerror(err);
    return false;
  };
  const int fd = mkstemp(name.data());
  if (fd < 0) return fail("create a temporary file for", errno);
  // mkstemp makes the file 0600; give it the usual mode of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  int err = 0;
  // The stream writes through a second descriptor, which it closes; fd
  // stays open for the fsync below.
  if (const int streamFd = dup(fd); streamFd < 0) {
    err = errno;
  } else {
    __gnu_cxx::stdio_filebuf<char> buf(streamFd, std::ios::out, 1 << 16);
    std::ostream out(&buf);
    errno = 0;
    write(out);
    out.flush();
    if (!out) err = errno ? errno : EIO;
  }
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(name.data(), path.c_str()) != 0) err = errno;
  if (err) {
    unlink(name.data());
    return fail("write", err);
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  return WriteFileAtomically(
      path,
      [&](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); },
      error);
}

}  // namespace verdict
