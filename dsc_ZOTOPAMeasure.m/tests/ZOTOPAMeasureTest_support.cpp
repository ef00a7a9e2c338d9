#include "ZOTOPAMeasureTest_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace zotopa_test {

namespace {

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

void FlushBoth() {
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

}  // namespace

std::string CaptureStdout(const std::function<void()>& body) {
  std::string pattern = TempRoot() + "/zotopa_stdout_XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    ADD_FAILURE() << "CaptureStdout: no temporary file under " << TempRoot();
    body();
    return {};
  }
  unlink(pattern.c_str());  // the descriptor keeps the file alive
  {
    StdoutRedirect redirect(fd);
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

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string MakeTempDir(std::string_view tag) {
  std::string pattern = TempRoot() + "/" + std::string(tag) + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "MakeTempDir: cannot make " << pattern;
    return {};
  }
  return pattern;
}

TempDir::TempDir(std::string_view tag) : dir_(std::string(tag).c_str()) {
  if (dir_.Path().empty()) ADD_FAILURE() << "TempDir: cannot make a directory under " << TempRoot();
}

std::string TempDir::File(std::string_view name) const { return dir_.Path(std::string(name)); }

std::map<std::string, std::string> RecordValues(const ZOTechAttribute& record) {
  std::map<std::string, std::string> values;
  for (int i = 1; i <= record.SizeOfValue(); ++i) {
    const ZOTechMeta meta = record.GetRole(i);
    std::string& value = values[std::string(meta.Name())];
    std::string_view text;
    long long number = 0;
    double real = 0;
    if (record.FindText(meta, text)) {
      value.assign(text);
    } else if (meta.GetFormat() == ZOTFormatDouble && record.GetDouble(meta, real) == 0) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.17g", real);
      value = buffer;
    } else if (record.GetLong(meta, number) == 0) {
      value = std::to_string(number);
    }
  }
  return values;
}

bool WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return !out.fail();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace zotopa_test
