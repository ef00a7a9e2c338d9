// The levels at which two runs are compared, their key columns and the
// summary file each one is read from; what kind of figure a measure is. All
// of it comes from the module's own definitions of its files
// (format/ZOTOPAMeasure_SummaryFiles.h, format/ZOTOPAMeasure_Columns.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verdict {

enum class Level { kCase, kStep, kCaseStep, kDashBoard };
constexpr int kLevelCount = 4;

struct LevelSpec {
  Level level;
  const char* name;    // "case", "step", "casestep", "dashboard"
  const char* title;   // for reports: "test cases", ...
  const char* suffix;  // file name suffix after the base name
  std::vector<std::string> keyColumns;
};

// All four, in report order.
const std::vector<LevelSpec>& Levels();
const LevelSpec& SpecOf(Level level);
// Parses "case", "step", "casestep" or "dashboard".
bool ParseLevel(std::string_view name, Level* level);

// The test-case key columns (Framework, TestCases, DataURL, With) and all key
// columns that a tolerance rule may name.
const std::vector<std::string>& CaseKeyColumns();
const std::vector<std::string>& RuleKeyColumns();

// Columns of the summary tables that name a test case or a step rather than
// measure it (the vocabulary's keys): never compared.
bool IsDescriptiveColumn(std::string_view column);

enum class MeasureKind { kTime, kMemory, kDisk, kCount, kShare };
// The vocabulary's kind of a column or dashboard label; a name it does not
// hold counts. Shares and ratios ("%ELPS", "ElucidationCPU") are shown and
// not gated unless a rule names them; time and memory have geometric means.
MeasureKind KindOf(std::string_view measure);

// Base name of the summary files: XUP_LOG_NAME when set, else "ZOTOPAMeasure".
std::string SummaryBaseName();
// Why XUP_LOG_NAME cannot be the base name (empty, ".", ".." or holding
// "/"), as the host says it; empty when it can.
std::string CheckSummaryBaseName();

}  // namespace verdict
