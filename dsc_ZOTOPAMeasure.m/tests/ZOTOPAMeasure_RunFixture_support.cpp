/*
 * Supplies run tests with input and comparable output: ExampleLog loads a text, WithMoreRows can
 * enlarge it in memory, WriteLogs puts the texts on disk for the run, and TimelessFile reads a
 * result back for comparison.
 */
#include "ZOTOPAMeasure_RunFixture_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zotopa_test {

namespace fs = std::filesystem;

std::string ExampleLog(const std::string& relative) {
  const char* source = std::getenv("ZOT_SOURCE_DIR");
  // The three parent steps drop the file name, tests and the module folder, leaving the folder
  // that holds examples.
  const fs::path root = source != nullptr
                            ? fs::path(source)
                            : fs::path(__FILE__).parent_path().parent_path().parent_path();
  return ReadFile((root / "examples" / "run-current" / relative).string());
}

std::string WithMoreRows(const std::string& text, int rows) {
  const size_t csi = text.find("\n@CSI,");
  const size_t first = text.find('\n', csi + 1) + 1;
  size_t end = first;
  std::vector<std::string> held;
  // The section ends at the next @ line, a blank line or the end of the text.
  while (end < text.size() && text[end] != '@' && text[end] != '\n') {
    const size_t next = text.find('\n', end) + 1;
    held.push_back(text.substr(end, next - end));
    end = next;
  }
  if (held.empty()) {
    ADD_FAILURE() << "WithMoreRows: the log has no CSI row";
    return text;
  }
  std::string more;
  // Counts back from the last row and wraps: held rows A, B, C with rows = 4 add C, B, A, C.
  for (int i = 0; i < rows; ++i)
    more += held[held.size() - 1 - static_cast<size_t>(i) % held.size()];
  const size_t after = text.find('\n', first) + 1;
  return text.substr(0, after) + more + text.substr(after);
}

std::vector<std::string> WriteLogs(const TempDir& dir,
                                   const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> logs;
  for (const auto& [name, text] : files) {
    const std::string path = dir.File("logs/" + name);
    // A name may hold folders, as in FwGeom/TC_Fillet.log, so the parent is made for each file.
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(WriteFile(path, text)) << path;
    logs.push_back(path);
  }
  return logs;
}

std::string TimelessFile(const std::string& path) {
  std::string text;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    // Searching back from position 0 can match only at the line's start.
    text += line.rfind("Since report,", 0) == 0 ? "<time>" : line;
    text += '\n';
  }
  return text;
}

}  // namespace zotopa_test
