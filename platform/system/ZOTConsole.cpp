// ZOTConsole: standard output, or the calling thread's held lines.
#include "ZOTConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "ZOTSysCalls.h"

namespace {

// The held lines of the calling thread, or null: set only by ZOTConsoleHold.
thread_local std::string* held = nullptr;

bool Hold(std::string_view a, std::string_view b) {
  if (held == nullptr) return false;
  const size_t size = held->size();
  try {
    held->append(a);
    held->append(b);
    return true;
  } catch (const std::bad_alloc&) {
    held->resize(size);  // never half a line
    return false;
  }
}

// Flushes standard output (locked); a pipe whose reader has gone makes the
// console stop.
void Flush() {
  if (std::fflush(stdout) != 0 && errno == EPIPE) {
    ZOTConsoleStopIfReaderGone();
    clearerr(stdout);
  }
}

// An empty view may have a null data pointer, which fwrite must not get
// even for zero bytes.
void Write(std::string_view a, std::string_view b) {
  flockfile(stdout);
  if (!a.empty()) std::fwrite(a.data(), 1, a.size(), stdout);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), stdout);
  Flush();
  funlockfile(stdout);
}

}  // namespace

void ZOTConsolePrint(std::string_view text) {
  if (!Hold(text, {})) Write(text, {});
}

void ZOTConsolePrintLine(std::string_view line) {
  if (!Hold(line, "\n")) Write(line, "\n");
}

void ZOTConsolePrintf(const char* format, ...) {
  // Short lines are formatted on the stack: an out-of-memory line allocates
  // nothing.
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    ZOTConsolePrint(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  try {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    ZOTConsolePrint(text);
  } catch (const std::bad_alloc&) {
    flockfile(stdout);
    std::vprintf(format, again);
    va_end(again);
    Flush();
    funlockfile(stdout);
  }
}

bool ZOTConsoleStopIfReaderGone() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  if (zotsys::poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP)) == 0) return false;
  const int null = zotsys::openRetrying("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return false;
  const bool replaced = ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
  zotsys::close(null);
  return replaced;
}

ZOTConsoleHold::ZOTConsoleHold(std::string& into) : previous_(held) { held = &into; }

ZOTConsoleHold::~ZOTConsoleHold() { held = previous_; }
