#include "HostConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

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
  } catch (const std::system_error& e) {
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

void HostConsole::Pump() {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      Show(pending.substr(start, nl + 1 - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) Show(pending);
}

void HostConsole::Show(const std::string& line) {
  if (logFd_ >= 0 && logError_ == 0 && !WriteAll(logFd_, line)) logError_ = errno;
  if (quiet_ && !IsFailureLine(line)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (readerGone_) return;
  const bool redraw = !counter_.empty();
  ClearCounter();
  if (!WriteAll(savedStdout_, line) && errno == EPIPE) readerGone_ = true;
  if (redraw) DrawCounter();
}

void HostConsole::Progress(int done, int total) {
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(mu_);
  counter_ = "[" + std::to_string(done) + "/" + std::to_string(total) + "] logs";
  DrawCounter();
}

void HostConsole::ClearCounter() {
  if (!counter_.empty()) WriteAll(STDERR_FILENO, "\r\033[K");
}

void HostConsole::DrawCounter() {
  if (!counter_.empty()) WriteAll(STDERR_FILENO, "\r" + counter_);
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
  std::lock_guard<std::mutex> lock(mu_);
  ClearCounter();
  counter_.clear();
}
