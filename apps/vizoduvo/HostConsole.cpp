#include "HostConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "ZOTConsole.h"

namespace {

// False when the text could not be written (the reader of a pipe gone).
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;  // nowhere left to say it
    }
    text.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// A failure line ("<*", "<**"), or the end line of a log that failed: the
// only line that names a log gone before its parse.
bool IsFailureLine(std::string_view line) {
  if (line.rfind("<*", 0) == 0) return true;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line.rfind("<- End of oper_ZOTOPAMeasure::Run  ", 0) == 0 && line.ends_with(" -> FAILED");
}

}  // namespace

bool HostConsole::Start(bool quiet, bool progress) {
  quiet_ = quiet || logFd_ >= 0;
  progress_ = progress && ::isatty(STDERR_FILENO) == 1;
  // The counter shares the screen with the module's lines only when both
  // reach the same terminal.
  if (!quiet_ && !(progress_ && ::isatty(STDOUT_FILENO) == 1)) return true;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "vizoduvo: cannot filter standard output: %s\n", std::strerror(errno));
    return false;
  }
  std::fflush(stdout);
  savedStdout_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // The new standard output is inherited by the slaves (dup2 clears
  // close-on-exec), the pipe's own descriptors are not.
  if (savedStdout_ < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "vizoduvo: cannot filter standard output: %s\n", std::strerror(errno));
    if (savedStdout_ >= 0) ::close(savedStdout_);
    savedStdout_ = -1;
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  ::close(fds[1]);
  readFd_ = fds[0];
  try {
    pump_ = std::thread(&HostConsole::Pump, this);
  } catch (const std::exception& e) {  // no thread, or no memory for one
    std::fflush(stdout);
    ::dup2(savedStdout_, STDOUT_FILENO);
    ::close(savedStdout_);
    ::close(readFd_);
    savedStdout_ = readFd_ = -1;
    std::fprintf(stderr, "vizoduvo: cannot filter standard output: %s\n", e.what());
    return false;
  }
  filtering_ = true;
  return true;
}

namespace {

// Appends `piece` to `line`; false, with `line` as it was, when memory is short.
bool Hold(std::string& line, std::string_view piece) {
  try {
    line.append(piece);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// Whole lines are passed on straight from the read buffer; only a line cut
// by a read waits for its end. Nothing here may end the thread (that would
// end the process): when memory is short, the start of a cut line and its
// rest are passed on one after the other.
void HostConsole::Pump() {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      const std::string_view line = chunk.substr(0, nl + 1);
      chunk.remove_prefix(nl + 1);
      if (pending.empty()) {
        Show(line);
      } else if (Hold(pending, line)) {
        Show(pending);
      } else {
        Show(pending);
        Show(line, true);
      }
      pending.clear();
    }
    if (!chunk.empty() && !Hold(pending, chunk)) {
      Show(pending);
      Show(chunk, true);
      pending.clear();
    }
  }
  if (!pending.empty()) Show(pending);
}

void HostConsole::Show(std::string_view text, bool continued) {
  if (logFd_ >= 0 && logError_ == 0 && !WriteAll(logFd_, text)) logError_ = errno;
  // The rest of a line is shown when its start was.
  if (!continued) shown_ = !quiet_ || IsFailureLine(text);
  if (!shown_) return;
  ZOTMutexLock lock(mu_);
  if (readerGone_) return;
  const bool redraw = counterLength_ != 0;
  ClearCounter();
  if (!WriteAll(savedStdout_, text) && errno == EPIPE) readerGone_ = true;
  if (redraw) DrawCounter();
}

void HostConsole::Progress(int done, int total) {
  if (!progress_) return;
  ZOTMutexLock lock(mu_);
  // Formatted in place: a worker that reports its log's end allocates nothing.
  const int n = std::snprintf(counter_, sizeof counter_, "[%d/%d] logs", done, total);
  counterLength_ = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof counter_ - 1);
  DrawCounter();
}

void HostConsole::ClearCounter() {
  if (counterLength_ != 0) WriteAll(STDERR_FILENO, "\r\033[K");
}

void HostConsole::DrawCounter() {
  if (counterLength_ == 0) return;
  WriteAll(STDERR_FILENO, "\r");
  WriteAll(STDERR_FILENO, std::string_view(counter_, counterLength_));
}

void HostConsole::Finish() {
  if (filtering_) {
    filtering_ = false;
    std::fflush(stdout);
    // Giving standard output back closes this process's end of the pipe; the
    // pump ends once the slaves' copies are gone too.
    ::dup2(savedStdout_, STDOUT_FILENO);
    pump_.join();
    // With the reader gone, what is written later (the verdict's digest)
    // goes nowhere instead of failing.
    ZOTConsoleStopIfReaderGone();
    ::close(readFd_);
    ::close(savedStdout_);
    readFd_ = savedStdout_ = -1;
  }
  ZOTMutexLock lock(mu_);
  ClearCounter();
  counterLength_ = 0;
}
