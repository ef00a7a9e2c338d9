// The verdict over two runs: their summary files read and matched by key at
// each level, every comparable measure judged by the tolerance rules.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Change.h"
#include "Level.h"
#include "SummaryCsv.h"
#include "Tolerance.h"

namespace verdict {

// One measure's figure in one row: several occurrences of a key are summed
// (ratios by numerator and denominator).
struct Amount {
  bool present = false;
  bool text = false;  // a cell holding no number
  double value = 0;
  bool ratio = false;
  double numerator = 0;
  double denominator = 0;
  std::string cell;  // the text, when `text`
};
void AddFigure(Amount* amount, const Figure& figure);

struct KeyedRow {
  std::vector<std::string> key;  // the level's key columns
  std::vector<Amount> values;    // one per measure of the table
  int occurrences = 0;           // lines summed into the row
  bool keyless = false;          // a step row of a log that named no test case
};

// One level of one run.
struct LevelTable {
  std::vector<std::string> measures;
  std::vector<KeyedRow> rows;  // in the order their first line was met
  std::unordered_map<std::string, size_t> index;
  int lines = 0;         // data lines read
  int keylessLines = 0;  // step lines without a test-case key
};

// Builds a level from its file; false with `error` when a key column is missing.
bool BuildLevelTable(const LevelSpec& spec, const CsvTable& csv, LevelTable* table,
                     std::string* error);
std::string JoinKey(const std::vector<std::string>& key);

// A run: its directory and its four files read into levels.
struct Run {
  std::string dir;
  std::array<std::string, kLevelCount> paths;
  std::array<LevelTable, kLevelCount> levels;
};
// Reads the four summary files of `dir` named with `baseName`; false with the
// file named in `error` when one is missing or unreadable.
bool LoadRun(const std::string& dir, const std::string& baseName, Run* run, std::string* error);

enum class RowStatus { kComparable, kNew, kGone };
const char* RowStatusName(RowStatus status);  // "comparable", "new", "gone"

struct MeasureResult {
  size_t measure = 0;  // index into LevelResult::measures
  bool referencePresent = false;
  bool currentPresent = false;
  double reference = 0;
  double current = 0;
  std::string referenceText;  // for text cells
  std::string currentText;
  ChangeOutcome outcome;
  double tolerance = 0;
  double floor = 0;
  bool higherIsBetter = false;
  int ruleLine = 0;
};

struct RowResult {
  std::vector<std::string> key;
  RowStatus status = RowStatus::kComparable;
  bool keyless = false;
  std::vector<MeasureResult> measures;
  bool breach = false;  // a new or gone row that a rule fails (new=fail, missing=fail)
  int ruleLine = 0;
};

struct GeometricMean {
  std::string measure;
  MeasureKind kind;
  double ratio = 1;  // geometric mean of current / reference
  int rows = 0;      // rows positive in both runs
};

struct LevelResult {
  Level level;
  std::vector<std::string> measures;
  std::vector<RowResult> rows;  // reference order (comparable, gone), then new rows
  int comparable = 0;
  int added = 0;  // new rows
  int gone = 0;
  int keylessCurrent = 0;  // lines without a test-case key, per run
  int keylessReference = 0;
  std::vector<GeometricMean> geometricMeans;
  int breaches = 0;
};

struct Breach {
  Level level;
  size_t row;
  std::optional<size_t> measure;  // index into RowResult::measures; none for a row breach
};

struct Verdict {
  std::string currentDir, referenceDir, baseName, toleranceFile;
  std::array<std::string, kLevelCount> currentFiles, referenceFiles;
  std::vector<ToleranceRule> rules;
  std::array<LevelResult, kLevelCount> levels;
  std::vector<Breach> breaches;

  int ExitStatus() const { return breaches.empty() ? 0 : 3; }
  const LevelResult& At(Level l) const { return levels[static_cast<int>(l)]; }
};

Verdict Compare(const Run& current, const Run& reference, const ToleranceRules& rules);

// The largest regressions (`worse`) or improvements of a level: gated
// measures of comparable rows (ok or breach), most changed first, at most `n`.
struct RankedChange {
  size_t row;
  size_t measure;  // index into RowResult::measures
};
std::vector<RankedChange> TopChanges(const LevelResult& level, size_t n, bool worse);

}  // namespace verdict
