/*
 * Turns records, texts and files into plain strings that tests can compare, and makes scratch
 * directories. The directory helpers report a failure through ADD_FAILURE, which does not stop the
 * test, while the file helpers only return false or an empty string and leave the check to the
 * caller.
 */
#include "ZOTOPAMeasureTest_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zotopa_test {

namespace {

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  // "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", as nothing remains after the line end.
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
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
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
    // The entry is made before reading, so a value that can be read in none of the three ways
    // still appears, as an empty text.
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
  // Closed before the test so that an error in flushing the last bytes counts too.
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
  // stat follows links, so a dangling link counts as missing.
  return stat(path.c_str(), &st) == 0;
}

}  // namespace zotopa_test
