/*
 * Keeps the fixed table of comparison levels and sorts the columns of the summary files into keys,
 * descriptions and kinds of measure. A level's key columns decide which lines are matched with
 * each other, while columns and measures are classified by name alone. The table is built on the
 * first call and shared by reference after that.
 */
#include "Level.h"

#include <algorithm>
#include <cstdlib>

namespace verdict {

const std::vector<LevelSpec>& Levels() {
  static const std::vector<LevelSpec> levels = {
      {Level::kCase,
       "case",
       "test cases",
       ".CaseStudies.csv",
       {"Framework", "TestCases", "DataURL", "With"}},
      {Level::kStep,
       "step",
       "steps over the run",
       ".StepsDashBoard.csv",
       {"Category", "Type", "Name"}},
      {Level::kCaseStep,
       "casestep",
       "steps within test cases",
       ".Steps.csv",
       {"Framework", "TestCases", "DataURL", "With", "Category", "Type", "Name"}},
      {Level::kDashBoard, "dashboard", "dashboard", ".DashBoard.csv", {}},
  };
  return levels;
}

// The enum value is the index, so the entries in Levels() must stand in the order of the Level
// enumerators.
const LevelSpec& SpecOf(Level level) { return Levels()[static_cast<int>(level)]; }

bool ParseLevel(std::string_view name, Level* level) {
  for (const LevelSpec& s : Levels()) {
    if (name == s.name) {
      *level = s.level;
      return true;
    }
  }
  // An unknown name leaves *level unchanged.
  return false;
}

const std::vector<std::string>& CaseKeyColumns() { return SpecOf(Level::kCase).keyColumns; }

const std::vector<std::string>& RuleKeyColumns() { return SpecOf(Level::kCaseStep).keyColumns; }

bool IsDescriptiveColumn(std::string_view column) {
  static const std::vector<std::string_view> descriptive = {
      "Framework", "TestCases", "DataURL", "Where",    "How",  "What", "With",
      "When",      "Why",       "Who",     "Category", "Type", "Name"};
  // A column with an empty name counts as descriptive, so BuildLevelTable makes no measure of it.
  return column.empty() ||
         std::find(descriptive.begin(), descriptive.end(), column) != descriptive.end();
}

MeasureKind KindOf(std::string_view m) {
  // Dashboard labels carry the column they sum: "Steps_ELPS(ms)", "Mean_Modules".
  for (std::string_view prefix : {"Steps_", "Mean_"}) {
    // "Steps_ELPS(ms)" becomes "ELPS(ms)" and is then found to be a time. The first test that
    // matches below decides.
    if (m.starts_with(prefix)) m.remove_prefix(prefix.size());
  }
  if (m.starts_with("%") || m == "ElucidationELPS" || m == "ElucidationCPU" ||
      m == "ElucidationTicks")
    return MeasureKind::kShare;
  if (m.ends_with("_ms") || m.ends_with("(ms)") || m == "Lucid_Elapsed" || m == "Lucid_CPU" ||
      m == "Ticks" || m == "Lucid_Ticks")
    return MeasureKind::kTime;
  if (m.find("Disk") != std::string_view::npos || m == "DataURLBytes") return MeasureKind::kDisk;
  if (m.find("Heap") != std::string_view::npos || m.find("WorkingSet") != std::string_view::npos ||
      m == "ObjectBytes" || m == "ModulesBytes")
    return MeasureKind::kMemory;
  return MeasureKind::kCount;
}

std::string SummaryBaseName() {
  // A variable set to an empty string is used as it is, which gives file names such as
  // ".Steps.csv".
  const char* v = std::getenv("XUP_LOG_NAME");
  return v ? v : "ZOTOPAMeasure";
}

}  // namespace verdict
