// ZOTTestCaptureStdout: what a piece of test code writes to standard output;
// for tests only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace zot_test_internal {

inline void FlushBoth() {
  std::cout.flush();
  std::fflush(stdout);
}

// Undoes the redirection of fd 1 when destroyed.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int target) {
    FlushBoth();
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0 && dup2(target, STDOUT_FILENO) >= 0) active_ = true;
  }
  ~StdoutRedirect() {
    FlushBoth();
    if (active_) dup2(saved_, STDOUT_FILENO);
    if (saved_ >= 0) close(saved_);
  }
  bool Active() const { return active_; }

 private:
  int saved_ = -1;
  bool active_ = false;
};

inline std::string TestTempRoot() {
  const char* dir = getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

}  // namespace zot_test_internal

// Runs `body` with file descriptor 1 redirected to a temporary file and
// returns everything written to standard output meanwhile, whether through
// stdio (printf, fputs, fwrite) or std::cout: both are flushed before the
// redirection and again before it is undone. The redirection is undone even
// when `body` throws (the exception is passed on). Not for concurrent use:
// one capture at a time per process.
inline std::string ZOTTestCaptureStdout(const std::function<void()>& body) {
  std::string pattern = zot_test_internal::TestTempRoot() + "/zotopa_stdout_XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    ADD_FAILURE() << "CaptureStdout: no temporary file under " << zot_test_internal::TestTempRoot();
    body();
    return {};
  }
  unlink(pattern.c_str());  // the descriptor keeps the file alive
  {
    zot_test_internal::StdoutRedirect redirect(fd);
    if (!redirect.Active()) ADD_FAILURE() << "CaptureStdout: dup2 failed";
    try {
      body();
    } catch (...) {
      close(fd);
      throw;
    }
  }
  std::string text;
  if (lseek(fd, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}
