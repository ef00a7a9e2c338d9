#include "Run.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_set>

#include "InputFile.h"
#include "format/ZOTOPAMeasure_SummaryLine.h"

namespace verdict {

void AddFigure(Amount* a, const Figure& f) {
  if (f.kind == Figure::Kind::kEmpty) return;
  if (f.kind == Figure::Kind::kText) {
    a->present = true;
    a->text = true;
    if (a->cell.empty()) a->cell = f.text;
    return;
  }
  if (!a->present) {
    a->present = true;
    a->value = f.value;
    a->ratio = f.ratio;
    a->numerator = f.numerator;
    a->denominator = f.denominator;
    return;
  }
  if (a->ratio && f.ratio) {
    a->numerator += f.numerator;
    a->denominator += f.denominator;
    a->value = a->denominator != 0 ? a->numerator / a->denominator : 0;
  } else {
    a->ratio = false;
    a->value += f.value;
  }
}

std::string JoinKey(const std::vector<std::string>& key) {
  // Each text after its length: no byte a text may hold can make two keys one.
  size_t size = 0;
  for (const std::string& k : key) size += k.size() + 8;
  std::string joined;
  joined.reserve(size);
  for (const std::string& k : key) {
    joined += std::to_string(k.size());
    joined += ':';
    joined += k;
  }
  return joined;
}

namespace {

// Appends the key's texts as JoinKey joins them.
void AppendJoined(std::string* joined, std::string_view k) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, k.size());
  joined->append(digits, end);
  *joined += ':';
  *joined += k;
}

// A cell's figure added to `a`: the usual cell, a plain whole number of a
// few digits, without the general parse.
void AddCell(Amount* a, std::string_view cell) {
  if (cell.empty()) return;
  if (cell.size() <= 15) {
    size_t i = cell[0] == '-' ? 1 : 0;
    if (i < cell.size()) {
      long long v = 0;
      for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) v = v * 10 + (cell[i] - '0');
      if (i == cell.size() && (v != 0 || cell[0] != '-')) {  // "-0" keeps its sign below
        Figure f;
        f.kind = Figure::Kind::kNumber;
        f.value = static_cast<double>(cell[0] == '-' ? -v : v);
        AddFigure(a, f);
        return;
      }
    }
  }
  AddFigure(a, ParseFigure(cell));
}

// One level built from its file's lines as they come: the header first
// (none for the dashboard), then each data line keyed and summed into its
// row at once, so that no line outlives its turn.
class LevelBuilder {
 public:
  LevelBuilder(const LevelSpec& spec, LevelTable* table) : spec_(spec), table_(table) {
    *table_ = LevelTable{};
    hasHeader_ = spec.level != Level::kDashBoard;
  }

  // A line of the file without its line end.
  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (failed_) return;
    if (hasHeader_ && !headerDone_) {
      cells_.Split(line, ZOTOPAMeasure_LineMode::kQuoted);
      std::vector<std::string_view> header(cells_.size());
      for (size_t i = 0; i < cells_.size(); ++i) header[i] = cells_[i];
      Header(header);
      return;
    }
    if (!headerDone_) {  // the dashboard's first line
      headerDone_ = true;
      firstLine_ = true;
    }
    const ZOTOPAMeasure_LineCells* cells = &cells_;
    cells_.Split(line, ZOTOPAMeasure_LineMode::kQuoted);
    if (firstLine_) {
      firstLine_ = false;
      if (cells_.size() > 0 && cells_[0].starts_with("\xEF\xBB\xBF")) bom_ = true;
    }
    if (hasHeader_ && cells_.size() != headerSize_ &&
        raw_.Split(line, ZOTOPAMeasure_LineMode::kRaw) == headerSize_)
      cells = &raw_;
    Row(*cells);
  }

  // The header's cells: the key and measure columns placed.
  void Header(const std::vector<std::string_view>& header) {
    headerDone_ = true;
    headerSize_ = header.size();
    if (!header.empty() && header[0].starts_with("\xEF\xBB\xBF")) bom_ = true;
    if (spec_.level == Level::kDashBoard) return;
    for (const std::string& k : spec_.keyColumns) {
      const auto it = std::find(header.begin(), header.end(), k);
      if (it == header.end()) {
        missing_ = "has no column \"" + k + "\"";
        failed_ = true;
        return;
      }
      keyAt_.push_back(static_cast<size_t>(it - header.begin()));
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(header.size());
    for (size_t c = 0; c < header.size(); ++c) {
      const std::string_view name = header[c];
      if (IsDescriptiveColumn(name)) continue;
      if (!seen.insert(name).second) continue;  // a repeated column name: the first one counts
      table_->measures.emplace_back(name);
      measureAt_.push_back(c);
    }
    key_.resize(keyAt_.size());
  }

  // A data line's cells, `At(c)` empty past the last one.
  template <class Cells>
  void Row(const Cells& cells) {
    if (failed_) return;
    if (spec_.level == Level::kDashBoard) {
      // Label and value per line, one row without key.
      if (cells.size() == 0 || cells[0].empty()) return;
      ++table_->lines;
      if (!seenLabels_.emplace(std::string(cells[0]), table_->measures.size()).second)
        return;  // first one kept
      table_->measures.emplace_back(cells[0]);
      Amount a;
      AddFigure(&a, ParseFigure(cells.size() > 1 ? cells[1] : std::string_view()));
      dashboard_.values.push_back(std::move(a));
      return;
    }
    ++table_->lines;
    joined_.clear();
    for (size_t i = 0; i < keyAt_.size(); ++i) {
      key_[i] = keyAt_[i] < cells.size() ? cells[keyAt_[i]] : std::string_view();
      AppendJoined(&joined_, key_[i]);
    }
    bool keyless = false;
    if (spec_.level == Level::kCaseStep) {
      keyless = std::all_of(key_.begin(), key_.begin() + CaseKeyColumns().size(),
                            [](std::string_view k) { return k.empty(); });
      if (keyless) ++table_->keylessLines;
    }
    const auto [it, added] = table_->index.try_emplace(joined_, table_->rows.size());
    if (added) {
      KeyedRow row;
      row.key.assign(key_.begin(), key_.end());
      row.keyless = keyless;
      row.values.resize(table_->measures.size());
      table_->rows.push_back(std::move(row));
    }
    KeyedRow& row = table_->rows[it->second];
    ++row.occurrences;
    for (size_t m = 0; m < measureAt_.size(); ++m) {
      const size_t c = measureAt_[m];
      AddCell(&row.values[m], c < cells.size() ? cells[c] : std::string_view());
    }
  }

  // The level made; false with the reason when a key column is missing.
  bool Finish(std::string* why) {
    if (!missing_.empty()) {
      *why = missing_;
      return false;
    }
    if (spec_.level == Level::kDashBoard) {
      dashboard_.occurrences = 1;
      table_->index.emplace(JoinKey(dashboard_.key), 0);
      table_->rows.push_back(std::move(dashboard_));
    }
    return true;
  }

  bool headerDone() const { return headerDone_; }
  bool bom() const { return bom_; }

 private:
  const LevelSpec& spec_;
  LevelTable* table_;
  bool hasHeader_ = true;
  bool headerDone_ = false;
  bool firstLine_ = false;
  bool bom_ = false;
  bool failed_ = false;
  std::string missing_;
  size_t headerSize_ = 0;
  std::vector<size_t> keyAt_, measureAt_;
  std::vector<std::string_view> key_;
  std::string joined_;
  ZOTOPAMeasure_LineCells cells_, raw_;
  KeyedRow dashboard_;
  std::unordered_map<std::string, size_t> seenLabels_;
};

// CsvTable's cells seen as the builder sees a line's.
struct CellsOf {
  const std::vector<std::string>& cells;
  size_t size() const { return cells.size(); }
  std::string_view operator[](size_t i) const { return cells[i]; }
};

}  // namespace

bool BuildLevelTable(const LevelSpec& spec, const CsvTable& csv, LevelTable* table,
                     std::string* error) {
  LevelBuilder builder(spec, table);
  if (spec.level != Level::kDashBoard) {
    builder.Header(std::vector<std::string_view>(csv.header.begin(), csv.header.end()));
  }
  for (const std::vector<std::string>& cells : csv.rows) builder.Row(CellsOf{cells});
  return builder.Finish(error);
}

bool LoadRun(const std::string& dir, const std::string& baseName, Run* run, std::string* error) {
  run->dir = dir;
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += baseName + spec.suffix;
    run->paths[l] = path;
    LevelBuilder builder(spec, &run->levels[l]);
    if (!ReadInputLines(
            path, "", [&](std::string_view line) { builder.Line(line); }, error))
      return false;
    if (spec.level != Level::kDashBoard && !builder.headerDone()) {
      *error = "\"" + path + "\" is empty (no header line)";
      return false;
    }
    // A file saved again by a program that marks its encoding: its first
    // column would read as another one ("has no column ..."), here as in
    // the module's reference reader, which takes the header as it stands.
    if (builder.bom()) {
      *error = "\"" + path +
               "\" starts with a byte-order mark (bytes EF BB BF), which a summary file "
               "never holds: save it without one";
      return false;
    }
    std::string why;
    if (!builder.Finish(&why)) {
      *error = "\"" + path + "\" " + why;
      return false;
    }
  }
  return true;
}

}  // namespace verdict
