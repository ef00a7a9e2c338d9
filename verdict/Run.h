// A run as the verdict reads it: the four summary files of an output
// directory, each read into a level of rows matched by key.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Level.h"
#include "SummaryCsv.h"

namespace verdict {

// A text cell's characters, held apart: most cells hold a number, and their
// figures then cost no string (8 bytes, null, instead of a string's 32).
class TextCell {
 public:
  TextCell() = default;
  TextCell(const TextCell& o)
      : text_(o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr) {}
  TextCell(TextCell&&) noexcept = default;
  TextCell& operator=(const TextCell& o) {
    if (this != &o) text_ = o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr;
    return *this;
  }
  TextCell& operator=(TextCell&&) noexcept = default;
  TextCell& operator=(std::string text) {
    text_ = std::make_unique<std::string>(std::move(text));
    return *this;
  }
  const std::string& str() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the text
  bool empty() const { return !text_ || text_->empty(); }

 private:
  std::unique_ptr<std::string> text_;
};

// One measure's figure in one row: several occurrences of a key are summed
// (ratios by numerator and denominator). 40 bytes.
struct Amount {
  double value = 0;
  double numerator = 0;
  double denominator = 0;
  TextCell cell;  // the text, when `text`
  bool present = false;
  bool text = false;  // a cell holding no number
  bool ratio = false;
};
void AddFigure(Amount* amount, const Figure& figure);

struct KeyedRow {
  std::vector<std::string> key;  // the level's key columns
  std::vector<Amount> values;    // one per measure of the table
  int occurrences = 0;           // lines summed into the row
  bool keyless = false;          // a step row of a log that named no test case
};

// A row index by joined key (JoinKey) that a view of a key also finds.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};
using KeyIndex = std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>>;

// One level of one run.
struct LevelTable {
  std::vector<std::string> measures;
  std::vector<KeyedRow> rows;  // in the order their first line was met
  KeyIndex index;
  int lines = 0;         // data lines read
  int keylessLines = 0;  // step lines without a test-case key
};

// Builds a level from its file; false with `error` when a key column is missing.
bool BuildLevelTable(const LevelSpec& spec, const CsvTable& csv, LevelTable* table,
                     std::string* error);
// Builds a level from a file's whole text, line by line as LoadRun reads a
// file; false with `error` ("is empty (no header line)", "starts with a
// byte-order mark ...", "has no column ...") as LoadRun says it after the
// file's name.
bool ParseLevelText(const LevelSpec& spec, std::string_view text, LevelTable* table,
                    std::string* error);
// The key's texts as one text that no other key gives (the index's key).
std::string JoinKey(const std::vector<std::string>& key);

// The key texts of a joined key, as JoinKey joined them.
std::vector<std::string> SplitJoinedKey(std::string_view joined);

// One figure of a night as a history takes it, summed as AddFigure sums
// (16 bytes): a ratio's terms and a text cell, rare, are held apart.
struct NightCell {
  double value = 0;
  bool present = false;
  bool text = false;  // a cell holding no number
  bool ratio = false;
};

// One level of one night as a history takes it: each row's joined key and
// its figures, summed as read, in the order their first line was met, the
// figures of all rows in one block (rows x measures).
struct NightTable {
  std::vector<std::string> measures;
  std::vector<std::string_view> keys;  // JoinKey's form, into `keyText`
  std::vector<char> keyless;
  std::vector<NightCell> figures;
  std::unordered_map<size_t, std::pair<double, double>> terms;  // cell -> a ratio's a and b
  std::unordered_map<size_t, std::string> texts;                // cell -> its first text
  int lines = 0;
  int keylessLines = 0;
  // The keys' text, in blocks that never move (the views stay valid).
  std::vector<std::unique_ptr<char[]>> keyText;

  size_t rows() const { return keys.size(); }
  // Adds a cell's figure to the figure at `cell` (row * measures + measure).
  void Add(size_t cell, const Figure& figure);
};

// A night read for a history: its directory, its files, its levels.
struct NightRun {
  std::string dir;
  std::array<std::string, kLevelCount> paths;
  std::array<NightTable, kLevelCount> levels;
};
// Reads the four summary files of `dir` as LoadRun does (the same checks
// and messages), each line keyed and summed as it is read.
bool LoadNight(const std::string& dir, const std::string& baseName, NightRun* night,
               std::string* error);

// A run: its directory and its four files read into levels.
struct Run {
  std::string dir;
  std::array<std::string, kLevelCount> paths;
  std::array<LevelTable, kLevelCount> levels;
};
// Reads the four summary files of `dir` named with `baseName`; false with the
// file named in `error` when one is missing or unreadable.
bool LoadRun(const std::string& dir, const std::string& baseName, Run* run, std::string* error);

}  // namespace verdict
