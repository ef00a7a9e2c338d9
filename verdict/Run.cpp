#include "Run.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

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

bool BuildLevelTable(const LevelSpec& spec, const CsvTable& csv, LevelTable* table,
                     std::string* error) {
  *table = LevelTable{};
  if (spec.level == Level::kDashBoard) {
    // Label and value per line, one row without key.
    KeyedRow row;
    std::unordered_map<std::string, size_t> seen;
    for (const std::vector<std::string>& cells : csv.rows) {
      if (cells.empty() || cells[0].empty()) continue;
      ++table->lines;
      if (!seen.emplace(cells[0], table->measures.size()).second) continue;  // first one kept
      table->measures.push_back(cells[0]);
      Amount a;
      AddFigure(&a, ParseFigure(cells.size() > 1 ? cells[1] : std::string()));
      row.values.push_back(a);
    }
    row.occurrences = 1;
    table->index.emplace(JoinKey(row.key), 0);
    table->rows.push_back(std::move(row));
    return true;
  }
  std::vector<size_t> keyAt;
  for (const std::string& k : spec.keyColumns) {
    const auto it = std::find(csv.header.begin(), csv.header.end(), k);
    if (it == csv.header.end()) {
      *error = "has no column \"" + k + "\"";
      return false;
    }
    keyAt.push_back(static_cast<size_t>(it - csv.header.begin()));
  }
  std::vector<size_t> measureAt;
  std::unordered_set<std::string_view> seen;  // views of the header's names
  seen.reserve(csv.header.size());
  for (size_t c = 0; c < csv.header.size(); ++c) {
    const std::string& name = csv.header[c];
    if (IsDescriptiveColumn(name)) continue;
    if (!seen.insert(name).second) continue;  // a repeated column name: the first one counts
    table->measures.push_back(name);
    measureAt.push_back(c);
  }
  static const std::string kNone;
  auto cell = [](const std::vector<std::string>& cells, size_t c) -> const std::string& {
    return c < cells.size() ? cells[c] : kNone;
  };
  const bool hasCaseKey = spec.level == Level::kCaseStep;
  for (const std::vector<std::string>& cells : csv.rows) {
    ++table->lines;
    std::vector<std::string> key;
    key.reserve(keyAt.size());
    for (size_t c : keyAt) key.push_back(cell(cells, c));
    bool keyless = false;
    if (hasCaseKey) {
      keyless = std::all_of(key.begin(), key.begin() + CaseKeyColumns().size(),
                            [](const std::string& k) { return k.empty(); });
      if (keyless) ++table->keylessLines;
    }
    auto [it, added] = table->index.emplace(JoinKey(key), table->rows.size());
    if (added) {
      KeyedRow row;
      row.key = std::move(key);
      row.keyless = keyless;
      row.values.resize(table->measures.size());
      table->rows.push_back(std::move(row));
    }
    KeyedRow& row = table->rows[it->second];
    ++row.occurrences;
    for (size_t m = 0; m < measureAt.size(); ++m)
      AddFigure(&row.values[m], ParseFigure(cell(cells, measureAt[m])));
  }
  return true;
}

bool LoadRun(const std::string& dir, const std::string& baseName, Run* run, std::string* error) {
  run->dir = dir;
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += baseName + spec.suffix;
    run->paths[l] = path;
    CsvTable csv;
    if (!ReadSummaryFile(path, spec.level != Level::kDashBoard, &csv, error)) return false;
    // A file saved again by a program that marks its encoding: its first
    // column would read as another one ("has no column ..."), here as in
    // the module's reference reader, which takes the header as it stands.
    const std::vector<std::string>& first = spec.level == Level::kDashBoard
                                                ? (csv.rows.empty() ? csv.header : csv.rows[0])
                                                : csv.header;
    if (!first.empty() && first[0].starts_with("\xEF\xBB\xBF")) {
      *error = "\"" + path +
               "\" starts with a byte-order mark (bytes EF BB BF), which a summary file "
               "never holds: save it without one";
      return false;
    }
    std::string why;
    if (!BuildLevelTable(spec, csv, &run->levels[l], &why)) {
      *error = "\"" + path + "\" " + why;
      return false;
    }
  }
  return true;
}

}  // namespace verdict
