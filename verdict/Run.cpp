#include "Run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "InputFile.h"
#include "format/ZOTOPAMeasure_SummaryLine.h"

namespace verdict {

void AddFigure(Amount* a, const Figure& f) {
  // An empty cell leaves the amount absent, which is not the same as a zero.
  if (f.kind == Figure::Kind::kEmpty) return;
  if (f.kind == Figure::Kind::kText) {
    a->present = true;
    a->text = true;
    // The first text is kept. Numbers met before or after it still go into value, and the text
    // flag stays set.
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
  // Ratios add up by their parts: "=40/160" and "=10/40" give 50/200 = 0.25, not the sum 0.5. Once
  // a plain number is mixed in, the amount becomes a plain sum for good.
  if (a->ratio && f.ratio) {
    a->numerator += f.numerator;
    a->denominator += f.denominator;
    a->value = a->denominator != 0 ? a->numerator / a->denominator : 0;
  } else {
    a->ratio = false;
    a->value += f.value;
  }
}

void NightTable::Add(size_t cell, const Figure& f) {
  // As AddFigure sums an Amount.
  if (f.kind == Figure::Kind::kEmpty) return;
  NightCell& a = figures[cell];
  if (f.kind == Figure::Kind::kText) {
    a.present = true;
    a.text = true;
    std::string& text = texts[cell];
    if (text.empty()) text = f.text;
    return;
  }
  if (!a.present) {
    a.present = true;
    a.value = f.value;
    a.ratio = f.ratio;
    if (f.ratio) terms[cell] = {f.numerator, f.denominator};
    return;
  }
  if (a.ratio && f.ratio) {
    std::pair<double, double>& t = terms[cell];
    t.first += f.numerator;
    t.second += f.denominator;
    a.value = t.second != 0 ? t.first / t.second : 0;
  } else {
    a.ratio = false;
    a.value += f.value;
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

// The usual cell, a plain whole number of a few digits, read without the
// general parse; false for any other cell.
bool PlainNumber(std::string_view cell, double* value) {
  if (cell.empty() || cell.size() > 15) return false;
  size_t i = cell[0] == '-' ? 1 : 0;
  if (i == cell.size()) return false;
  long long v = 0;
  for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) v = v * 10 + (cell[i] - '0');
  if (i != cell.size() || (v == 0 && cell[0] == '-')) return false;  // "-0" keeps its sign
  *value = static_cast<double>(cell[0] == '-' ? -v : v);
  return true;
}

// A cell's figure: a plain number as read, any other cell parsed.
template <class Add>
void AddCell(std::string_view cell, Add add) {
  if (cell.empty()) return;
  Figure f;
  if (PlainNumber(cell, &f.value)) {
    f.kind = Figure::Kind::kNumber;
    add(f);
    return;
  }
  add(ParseFigure(cell));
}

// Where a LevelBuilder puts the rows of a LevelTable.
class TableSink {
 public:
  explicit TableSink(LevelTable* table) : table_(table) { *table_ = LevelTable{}; }
  LevelTable& table() { return *table_; }
  void Reserve(size_t rows) {
    table_->rows.reserve(rows);
    table_->index.reserve(rows);
  }
  void Measures(std::vector<std::string> measures) { table_->measures = std::move(measures); }
  // The figures of the row of `joined`, made when it is new.
  Amount* Row(const std::string& joined, const std::vector<std::string_view>& key, bool keyless) {
    const auto [it, added] = table_->index.try_emplace(joined, table_->rows.size());
    if (added) {
      KeyedRow row;
      row.key.assign(key.begin(), key.end());
      row.keyless = keyless;
      row.values.resize(table_->measures.size());
      table_->rows.push_back(std::move(row));
    }
    KeyedRow& row = table_->rows[it->second];
    ++row.occurrences;
    return row.values.data();
  }
  void Add(Amount* row, size_t m, std::string_view cell) {
    AddCell(cell, [&](const Figure& f) { AddFigure(&row[m], f); });
  }
  // The dashboard's row: label and value per line.
  void Label(std::string_view label, std::string_view value) {
    if (!labels_.emplace(std::string(label), table_->measures.size()).second)
      return;  // first one kept
    table_->measures.emplace_back(label);
    Amount a;
    AddFigure(&a, ParseFigure(value));
    dashboard_.values.push_back(std::move(a));
  }
  void FinishDashBoard() {
    dashboard_.occurrences = 1;
    table_->index.emplace(JoinKey(dashboard_.key), 0);
    table_->rows.push_back(std::move(dashboard_));
  }

 private:
  LevelTable* table_;
  KeyedRow dashboard_;
  std::unordered_map<std::string, size_t> labels_;
};

// Where a LevelBuilder puts the rows of a NightTable: no row owns an
// allocation of its own.
class NightSink {
 public:
  explicit NightSink(NightTable* table) : table_(table) { *table_ = NightTable{}; }
  NightTable& table() { return *table_; }
  void Reserve(size_t rows) {
    table_->keys.reserve(rows);
    table_->keyless.reserve(rows);
    table_->figures.reserve(rows * table_->measures.size());
    index_.reserve(rows);
  }
  void Measures(std::vector<std::string> measures) { table_->measures = std::move(measures); }
  // The first cell of the row of `joined`, made when it is new.
  size_t Row(const std::string& joined, const std::vector<std::string_view>&, bool keyless) {
    const size_t columns = table_->measures.size();
    const auto it = index_.find(std::string_view(joined));
    if (it != index_.end()) return it->second * columns;
    const std::string_view kept = Keep(joined);
    const size_t r = table_->keys.size();
    index_.emplace(kept, r);
    table_->keys.push_back(kept);
    table_->keyless.push_back(keyless);
    table_->figures.resize(table_->figures.size() + columns);
    return r * columns;
  }
  void Add(size_t row, size_t m, std::string_view cell) {
    AddCell(cell, [&](const Figure& f) { table_->Add(row + m, f); });
  }
  void Label(std::string_view label, std::string_view value) {
    if (!labels_.emplace(std::string(label), table_->measures.size()).second) return;
    table_->measures.emplace_back(label);
    table_->figures.emplace_back();
    table_->Add(table_->figures.size() - 1, ParseFigure(value));
  }
  void FinishDashBoard() {
    table_->keys.push_back(Keep(std::string()));
    table_->keyless.push_back(false);
  }

 private:
  // `text` copied into the table's key blocks.
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
      const size_t size = std::max(size_t{1} << 20, text.size());
      table_->keyText.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = table_->keyText.back().get();
      room_ = size;
    }
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    room_ -= text.size();
    return std::string_view(at, text.size());
  }

  NightTable* table_;
  char* next_ = nullptr;  // the free bytes of the last key block
  size_t room_ = 0;
  std::unordered_map<std::string_view, size_t> index_;
  std::unordered_map<std::string, size_t> labels_;
};
// One level built from its file's lines as they come: the header first
// (none for the dashboard), then each data line keyed and summed into its
// row at once, so that no line outlives its turn. `Sink` holds the rows.
template <class Sink>
class LevelBuilder {
 public:
  template <class Table>
  LevelBuilder(const LevelSpec& spec, Table* table) : spec_(spec), sink_(table) {
    hasHeader_ = spec.level != Level::kDashBoard;
  }

  // The file's size: once a few rows show the length of a line, room is
  // made for the rows the file holds.
  void Expect(size_t bytes) { expected_ = bytes; }

  // A line of the file without its line end.
  void Line(std::string_view line) {
    read_ += line.size() + 1;
    // Bounded: a line of 32 bytes is short for a summary line.
    if (++seen_ == kSample && expected_ > read_)
      sink_.Reserve(std::min(expected_ / (read_ / seen_), expected_ / 32) + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || failed_) return;
    if (hasHeader_ && !headerDone_) {
      cells_.Split(line, ZOTOPAMeasure_LineMode::kQuoted);
      std::vector<std::string_view> header(cells_.size());
      for (size_t i = 0; i < cells_.size(); ++i) header[i] = cells_[i];
      Header(header);
      return;
    }
    const bool first = !headerDone_;  // the dashboard's first line
    headerDone_ = true;
    const ZOTOPAMeasure_LineCells* cells = &cells_;
    cells_.Split(line, ZOTOPAMeasure_LineMode::kQuoted);
    if (first && cells_.size() > 0 && cells_[0].starts_with("\xEF\xBB\xBF")) bom_ = true;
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
    std::vector<std::string> measures;
    std::unordered_set<std::string_view> seen;
    seen.reserve(header.size());
    for (size_t c = 0; c < header.size(); ++c) {
      const std::string_view name = header[c];
      if (IsDescriptiveColumn(name)) continue;
      if (!seen.insert(name).second) continue;  // a repeated column name: the first one counts
      measures.emplace_back(name);
      measureAt_.push_back(c);
    }
    sink_.Measures(std::move(measures));
    key_.resize(keyAt_.size());
  }

  // A data line's cells.
  template <class Cells>
  void Row(const Cells& cells) {
    if (failed_) return;
    if (spec_.level == Level::kDashBoard) {
      // Label and value per line, one row without key.
      if (cells.size() == 0 || cells[0].empty()) return;
      ++sink_.table().lines;
      sink_.Label(cells[0], cells.size() > 1 ? cells[1] : std::string_view());
      return;
    }
    ++sink_.table().lines;
    joined_.clear();
    for (size_t i = 0; i < keyAt_.size(); ++i) {
      key_[i] = keyAt_[i] < cells.size() ? cells[keyAt_[i]] : std::string_view();
      AppendJoined(&joined_, key_[i]);
    }
    bool keyless = false;
    if (spec_.level == Level::kCaseStep) {
      keyless = std::all_of(key_.begin(), key_.begin() + CaseKeyColumns().size(),
                            [](std::string_view k) { return k.empty(); });
      if (keyless) ++sink_.table().keylessLines;
    }
    const auto row = sink_.Row(joined_, key_, keyless);
    for (size_t m = 0; m < measureAt_.size(); ++m) {
      const size_t c = measureAt_[m];
      sink_.Add(row, m, c < cells.size() ? cells[c] : std::string_view());
    }
  }

  // The level made; false with the reason when a key column is missing.
  bool Finish(std::string* why) {
    if (!missing_.empty()) {
      *why = missing_;
      return false;
    }
    if (spec_.level == Level::kDashBoard) sink_.FinishDashBoard();
    return true;
  }

  bool headerDone() const { return headerDone_; }
  bool bom() const { return bom_; }

 private:
  static constexpr size_t kSample = 1024;
  const LevelSpec& spec_;
  Sink sink_;
  size_t expected_ = 0, read_ = 0, seen_ = 0;  // bytes of the file, bytes and lines read
  bool hasHeader_ = true;
  bool headerDone_ = false;
  bool bom_ = false;
  bool failed_ = false;
  std::string missing_;
  size_t headerSize_ = 0;
  std::vector<size_t> keyAt_, measureAt_;
  std::vector<std::string_view> key_;
  std::string joined_;
  ZOTOPAMeasure_LineCells cells_, raw_;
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
  LevelBuilder<TableSink> builder(spec, table);
  if (spec.level != Level::kDashBoard) {
    builder.Header(std::vector<std::string_view>(csv.header.begin(), csv.header.end()));
  }
  for (const std::vector<std::string>& cells : csv.rows) builder.Row(CellsOf{cells});
  return builder.Finish(error);
}

namespace {

// The level's file read: false with why it cannot be used, said after the
// file's name.
template <class Sink>
bool Finished(LevelBuilder<Sink>& builder, const LevelSpec& spec, std::string* why) {
  if (spec.level != Level::kDashBoard && !builder.headerDone()) {
    *why = "is empty (no header line)";
    return false;
  }
  // A file saved again by a program that marks its encoding: its first
  // column would read as another one ("has no column ..."), here as in
  // the module's reference reader, which takes the header as it stands.
  if (builder.bom()) {
    *why =
        "starts with a byte-order mark (bytes EF BB BF), which a summary file never holds: save "
        "it without one";
    return false;
  }
  return builder.Finish(why);
}

// Reads the four files of `dir` into `levels` through `Sink`.
template <class Sink, class Levels>
bool LoadLevels(const std::string& dir, const std::string& baseName,
                std::array<std::string, kLevelCount>* paths, Levels* levels, std::string* error) {
  for (const LevelSpec& spec : verdict::Levels()) {
    const int l = static_cast<int>(spec.level);
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += baseName + spec.suffix;
    (*paths)[l] = path;
    LevelBuilder<Sink> builder(spec, &(*levels)[l]);
    if (!ReadInputLines(
            path, "", [&](std::string_view line) { builder.Line(line); }, error,
            [&](size_t bytes) { builder.Expect(bytes); }))
      return false;
    std::string why;
    if (!Finished(builder, spec, &why)) {
      *error = "\"" + path + "\" " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseLevelText(const LevelSpec& spec, std::string_view text, LevelTable* table,
                    std::string* error) {
  LevelBuilder<TableSink> builder(spec, table);
  builder.Expect(text.size());
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    builder.Line(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  return Finished(builder, spec, error);
}

bool LoadRun(const std::string& dir, const std::string& baseName, Run* run, std::string* error) {
  run->dir = dir;
  return LoadLevels<TableSink>(dir, baseName, &run->paths, &run->levels, error);
}

bool LoadNight(const std::string& dir, const std::string& baseName, NightRun* night,
               std::string* error) {
  night->dir = dir;
  return LoadLevels<NightSink>(dir, baseName, &night->paths, &night->levels, error);
}

std::vector<std::string> SplitJoinedKey(std::string_view joined) {
  std::vector<std::string> key;
  while (!joined.empty()) {
    const size_t colon = joined.find(':');
    size_t size = 0;
    std::from_chars(joined.data(), joined.data() + colon, size);
    key.emplace_back(joined.substr(colon + 1, size));
    joined.remove_prefix(std::min(joined.size(), colon + 1 + size));
  }
  return key;
}

}  // namespace verdict
