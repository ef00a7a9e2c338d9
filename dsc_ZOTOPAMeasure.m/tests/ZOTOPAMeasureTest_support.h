// Helpers shared by the module's tests: standard-output capture, temporary
// directories and small file fixtures.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ZOTTestDir.h"
#include "ZOTTestStdout.h"
#include "ZOTechAttribute.h"

namespace zotopa_test {

// Standard output written by `body` (see ZOTTestCaptureStdout).
inline std::string CaptureStdout(const std::function<void()>& body) {
  return ZOTTestCaptureStdout(body);
}

// The lines of `text`, without their line ends; a last line without a line
// end counts, an empty text has no line.
std::vector<std::string> SplitLines(std::string_view text);

// The values of `record` by descriptor name, each as text: a text as held,
// an integer in decimal, a double as "%.17g" prints it.
std::map<std::string, std::string> RecordValues(const ZOTechAttribute& record);

// A fresh directory, mode 0700, under $TMPDIR (default /tmp), removed with
// everything in it when the object is destroyed.
// Fails the current test when none can be made.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "zotopa");

  // The directory's absolute path, without a trailing separator.
  const std::string& Path() const { return dir_.Path(); }
  // Path() + "/" + name.
  std::string File(std::string_view name) const;

 private:
  ZOTTestDir dir_;
};

// Creates a fresh directory as TempDir does and returns its path; the caller
// removes it. Fails the current test (and returns "") when none can be made.
std::string MakeTempDir(std::string_view tag = "zotopa");

// Writes `content` to `path`, replacing the file. True on success.
bool WriteFile(const std::string& path, std::string_view content);

// The whole content of `path`; empty when it cannot be read (see FileExists).
std::string ReadFile(const std::string& path);

// True when `path` names an existing file or directory.
bool FileExists(const std::string& path);

}  // namespace zotopa_test
