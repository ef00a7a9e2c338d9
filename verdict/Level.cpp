/*
 * Puts the module's own table definitions into one list of level specs, and answers questions
 * about levels, columns and the base name. The list is built on first use and lives until the
 * program ends, so the references handed out into it stay valid. A level is looked up by its
 * position, a name by a scan of the list. Column questions go to the module's vocabulary, and the
 * base name is read from the environment at each call.
 */
#include "Level.h"

#include <cstdlib>
#include <iterator>

#include "format/ZOTOPAMeasure_Columns.h"
#include "format/ZOTOPAMeasure_SummaryFiles.h"

namespace verdict {

namespace {

std::vector<std::string> KeyColumns(const ZOTOPAMeasure_SummaryTable& table) {
  std::vector<std::string> columns;
  // Case columns go in before step columns, so a table with both keys lists the case first; a
  // table with neither flag gets an empty list.
  if (table.caseKey) columns.assign(std::begin(kZOTCaseKeyColumns), std::end(kZOTCaseKeyColumns));
  if (table.stepKey)
    columns.insert(columns.end(), std::begin(kZOTStepKeyColumns), std::end(kZOTStepKeyColumns));
  return columns;
}

LevelSpec Spec(Level level, const char* name, const char* title,
               const ZOTOPAMeasure_SummaryTable& table) {
  // The suffixes are literals: their data end with a NUL.
  return {level, name, title, table.suffix.data(), KeyColumns(table)};
}

}  // namespace

const std::vector<LevelSpec>& Levels() {
  static const std::vector<LevelSpec> levels = {
      Spec(Level::kCase, "case", "test cases", kZOTCaseStudiesTable),
      Spec(Level::kStep, "step", "steps over the run", kZOTStepsDashBoardTable),
      Spec(Level::kCaseStep, "casestep", "steps within test cases", kZOTStepsTable),
      Spec(Level::kDashBoard, "dashboard", "dashboard", kZOTDashBoardTable),
  };
  return levels;
}

// The enum value is the index, with no range check, so Levels() must list its entries in the order
// of the enumerators: kCaseStep is 2 and takes the third entry.
const LevelSpec& SpecOf(Level level) { return Levels()[static_cast<int>(level)]; }

bool ParseLevel(std::string_view name, Level* level) {
  for (const LevelSpec& s : Levels()) {
    if (name == s.name) {
      *level = s.level;
      return true;
    }
  }
  // No exact match: *level keeps the value it had.
  return false;
}

const std::vector<std::string>& CaseKeyColumns() { return SpecOf(Level::kCase).keyColumns; }

const std::vector<std::string>& RuleKeyColumns() { return SpecOf(Level::kCaseStep).keyColumns; }

bool IsDescriptiveColumn(std::string_view column) {
  // A header line that ends in a comma, split at its commas, leaves an empty last name, which is
  // no measure.
  return column.empty() || ZOTOPAMeasure_IsKeyColumn(column);
}

MeasureKind KindOf(std::string_view m) {
  switch (ZOTOPAMeasure_KindOfColumn(m)) {
    case ZOTOPAMeasure_MeasureKind::kTime:
      return MeasureKind::kTime;
    case ZOTOPAMeasure_MeasureKind::kMemory:
      return MeasureKind::kMemory;
    case ZOTOPAMeasure_MeasureKind::kDisk:
      return MeasureKind::kDisk;
    case ZOTOPAMeasure_MeasureKind::kShare:
      return MeasureKind::kShare;
    // Listed rather than left to a default, so that a compiler can warn when the vocabulary gains
    // a kind.
    case ZOTOPAMeasure_MeasureKind::kKey:
    case ZOTOPAMeasure_MeasureKind::kText:
    case ZOTOPAMeasure_MeasureKind::kCount:
      break;
  }
  return MeasureKind::kCount;
}

std::string SummaryBaseName() {
  return ZOTOPAMeasure_BaseNameOf(std::getenv(kZOTBaseNameVariable));
}

std::string CheckSummaryBaseName() {
  const char* value = std::getenv(kZOTBaseNameVariable);
  // Null must be tested first, as a std::string cannot be built from it; an unset variable is no
  // error.
  if (value == nullptr || ZOTOPAMeasure_IsBaseName(value)) return "";
  return ZOTOPAMeasure_BaseNameRefused("\"" + std::string(value) + "\"");
}

}  // namespace verdict
