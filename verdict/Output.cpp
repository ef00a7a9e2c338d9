/*
 * Resolves an output path to one way of writing it, then runs the caller's writer callback against
 * that destination. Locate sorts a path into an already open standard descriptor, a stream to
 * open, a file to replace or a refusal, and both public functions start from its answer.
 * CheckOutputs uses it to compare several paths before anything is written; WriteOutput locates
 * its path afresh and writes. Regular files go through the atomic writer, while descriptors and
 * streams go through WriteTo and a DescriptorBuf. Failures come back as false with a message in
 * *error, though exceptions from the callback other than stream failures pass through WriteTo.
 */
#include "Output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>

#include "AtomicFile.h"
#include "ZOTSysCalls.h"

namespace verdict {
namespace {

enum class Kind {
  kDescriptor,  // standard output or standard error
  kStream,      // a character device or FIFO, opened by its path
  kFile,        // a regular file or nothing: written aside, renamed into place
  kRefused,
};

// Starts out refused, so a path that Locate gives up on needs only its `why` set.
struct Destination {
  Kind kind = Kind::kRefused;
  int fd = -1;          // kDescriptor
  std::string path;     // kStream, kFile: the path to open or to rename over
  std::string why;      // kRefused
  bool exists = false;  // `dev` and `ino` name the file
  dev_t dev = 0;
  ino_t ino = 0;
};

const char* KindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Device and inode together identify a file whatever path led to it. A closed descriptor makes
// fstat fail and so matches nothing.
bool SameAs(const struct stat& st, int fd) {
  struct stat of;
  return zotsys::fstat(fd, &of) == 0 && of.st_dev == st.st_dev && of.st_ino == st.st_ino;
}

Destination Locate(const std::string& path) {
  Destination d;
  struct stat st;
  if (path == "-") {
    if (zotsys::fstat(STDOUT_FILENO, &st) != 0) {
      d.why = "standard output is closed";
      return d;
    }
    d.kind = Kind::kDescriptor;
    d.fd = STDOUT_FILENO;
    d.exists = true;
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    return d;
  }
  // lstat comes first to tell an absent path, which may be created, from a dangling link, which is
  // refused; stat alone fails alike for both.
  struct stat link;
  if (zotsys::lstat(path.c_str(), &link) != 0) {
    // Nothing there (or no way to look): the atomic writer says why it
    // cannot make the file, if it cannot.
    d.kind = Kind::kFile;
    d.path = path;
    return d;
  }
  const bool isLink = S_ISLNK(link.st_mode);
  if (!isLink) {
    st = link;
  } else if (zotsys::stat(path.c_str(), &st) != 0) {
    d.why = std::string("is a symbolic link to nothing (") + std::strerror(errno) + ")";
    return d;
  }
  d.exists = true;
  d.dev = st.st_dev;
  d.ino = st.st_ino;
  // Tested before the file type: with standard output redirected to out.txt, an output named
  // out.txt must go through the open descriptor. Renaming a new file over it would leave the text
  // already printed in the old, now unnamed file.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (SameAs(st, fd)) {
      d.kind = Kind::kDescriptor;
      d.fd = fd;
      return d;
    }
  }
  if (S_ISREG(st.st_mode)) {
    d.kind = Kind::kFile;
    d.path = path;
    // A rename over the link itself would replace the link and leave its target untouched, so the
    // target's path is used.
    if (isLink) {
      char resolved[PATH_MAX];
      if (!zotsys::realpath(path.c_str(), resolved)) {
        d.kind = Kind::kRefused;
        d.why = std::string("is a symbolic link that cannot be followed (") + std::strerror(errno) +
                ")";
        return d;
      }
      d.path = resolved;
    }
    return d;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    d.kind = Kind::kStream;
    d.path = path;
    return d;
  }
  d.why = std::string("is ") + KindName(st.st_mode) + "; only a regular file is replaced";
  return d;
}

std::string Refusal(const std::string& path, const std::string& why) {
  return "output \"" + path + "\" " + why;
}

// A stream buffer that writes to a descriptor as it fills, through the
// system-call table; it remembers the first failure.
class DescriptorBuf : public std::streambuf {
 public:
  explicit DescriptorBuf(int fd) : fd_(fd) { setp(room_, room_ + sizeof room_); }
  int error() const { return error_; }

 protected:
  // A successful sync leaves the buffer empty, so sputc has room and does not call back into
  // overflow.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  // Buffered characters go out first to keep the order; the new ones then skip the buffer.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (sync() != 0) return 0;
    return Put(s, static_cast<size_t>(n)) ? n : 0;
  }
  // The buffer is emptied even on failure: its characters are dropped, and error_ makes later
  // calls fail.
  int sync() override {
    const bool ok = Put(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(room_, room_ + sizeof room_);
    return ok ? 0 : -1;
  }

 private:
  // write may accept only part of the bytes, so the loop goes on from where it stopped. A return
  // of 0 counts as EIO, since retrying it could loop for ever.
  bool Put(const char* s, size_t n) {
    while (n > 0 && error_ == 0) {
      const ssize_t w = zotsys::write(fd_, s, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error_ = w < 0 ? errno : EIO;
        break;
      }
      s += w;
      n -= static_cast<size_t>(w);
    }
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char room_[8192];
};

bool WriteTo(int fd, const std::string& path, const std::function<void(std::ostream&)>& write,
             std::string* error) {
  DescriptorBuf buf(fd);
  std::ostream out(&buf);
  // Out of memory in the writer reaches the caller; a failed write is the
  // buffer's error.
  out.exceptions(std::ios::badbit);
  try {
    write(out);
    out.flush();
  } catch (const std::ios_base::failure&) {
  }
  // The stream can also be failed by the writer with no failed write behind it; EIO then stands in
  // for the missing error number.
  if (buf.error() != 0 || !out) {
    *error = "cannot write \"" + path + "\": " + std::strerror(buf.error() ? buf.error() : EIO);
    return false;
  }
  return true;
}

}  // namespace

// Two outputs on one file would overwrite or mix with each other. Existing files are compared by
// device and inode, so links are seen through, and "-" clashes with the file that standard output
// is redirected to.
bool CheckOutputs(const std::vector<std::string>& paths, std::string* error) {
  std::vector<Destination> seen;
  std::vector<std::string> names;  // an absent file's normalised path
  for (const std::string& path : paths) {
    Destination d = Locate(path);
    if (d.kind == Kind::kRefused) {
      *error = Refusal(path, d.why);
      return false;
    }
    // An absent file has no inode, so its path is normalised instead: with an existing directory
    // out, out/a.txt and out/./a.txt give one name. weakly_canonical accepts a path whose last
    // parts do not exist.
    std::error_code ec;
    std::string name =
        d.exists ? std::string() : std::filesystem::weakly_canonical(path, ec).string();
    for (size_t i = 0; i < seen.size(); ++i) {
      const bool same = d.exists ? seen[i].exists && seen[i].dev == d.dev && seen[i].ino == d.ino
                                 : !seen[i].exists && names[i] == name;
      if (same) {
        *error = "outputs \"" + paths[i] + "\" and \"" + path + "\" name one file";
        return false;
      }
    }
    seen.push_back(std::move(d));
    names.push_back(std::move(name));
  }
  return true;
}

bool WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write,
                 std::string* error) {
  const Destination d = Locate(path);
  switch (d.kind) {
    case Kind::kRefused:
      *error = Refusal(path, d.why);
      return false;
    case Kind::kFile:
      if (WriteFileAtomically(d.path, write, error)) return true;
      if (d.path != path) *error += " (through \"" + path + "\")";
      return false;
    case Kind::kDescriptor: {
      // What the program printed before goes first.
      std::cout.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      return WriteTo(d.fd, path == "-" ? "standard output" : path, write, error);
    }
    case Kind::kStream:
      break;
  }
  // Without O_NONBLOCK, opening a FIFO waits for a reader for ever.
  const int fd = zotsys::openRetrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int err = errno;
    *error = err == ENXIO ? Refusal(path, "is a FIFO that no process reads")
                          : "cannot open \"" + path + "\": " + std::strerror(err);
    return false;
  }
  // The path may have come to name something else since Locate looked, so the opened descriptor
  // itself is checked before anything is written.
  struct stat st;
  if (zotsys::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    zotsys::close(fd);
    *error = Refusal(path, "changed while it was opened");
    return false;
  }
  // Non-blocking mode served only the open. Left on, a full pipe would fail with EAGAIN, which Put
  // records as an error, instead of waiting for the reader.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  bool ok = WriteTo(fd, path, write, error);
  // The close comes first in the condition so that it runs even after a failed write, whose
  // message is then kept.
  if (!zotsys::closeChecked(fd) && ok) {
    *error = "cannot write \"" + path + "\": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace verdict
