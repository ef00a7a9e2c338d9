#include "History.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace verdict {

namespace {

int32_t Lookup(const std::vector<int32_t>& at, size_t i) { return i < at.size() ? at[i] : -1; }

}  // namespace

void History::MapMeasures(const std::vector<std::string>& measures, LevelRows* all,
                          NightLevel* night) {
  night->columns = measures.size();
  for (size_t c = 0; c < measures.size(); ++c) {
    const auto [it, added] = all->measureIndex.emplace(measures[c], all->measures.size());
    const size_t m = it->second;
    if (added) all->measures.push_back(measures[c]);
    if (night->measureAt.size() <= m) night->measureAt.resize(m + 1, -1);
    night->measureAt[m] = static_cast<int32_t>(c);
  }
}

void History::AddOlderNight(const Run& night) { AddOlderNight(Run(night)); }

void History::AddOlderNight(Run&& run) {
  Night night;
  night.dir = std::move(run.dir);
  night.files = std::move(run.paths);
  for (int l = 0; l < kLevelCount; ++l) {
    LevelTable& table = run.levels[l];
    LevelRows& all = levels_[l];
    NightLevel& nl = night.levels[l];
    nl.keylessLines = table.keylessLines;
    MapMeasures(table.measures, &all, &nl);
    // The night's own index gives each row's joined key: the newest night's
    // becomes the history's index as it is.
    const size_t rows = table.rows.size();
    std::vector<const std::string*> joined(rows, nullptr);
    if (table.index.size() == rows) {
      for (const auto& [key, r] : table.index)
        if (r < rows) joined[r] = &key;
    }
    const bool takeIndex =
        all.rows.empty() && std::find(joined.begin(), joined.end(), nullptr) == joined.end();
    if (takeIndex) all.index = std::move(table.index);  // its keys stay where they are
    nl.values.assign(rows * nl.columns, 0.0);
    nl.number.assign(nl.values.size(), false);
    for (size_t r = 0; r < rows; ++r) {
      KeyedRow& row = table.rows[r];
      size_t h = all.rows.size();  // a row of the taken index: its own place
      if (!takeIndex) {
        std::string own;
        if (!joined[r]) own = JoinKey(row.key);
        const std::string& key = joined[r] ? *joined[r] : own;
        const auto it = all.index.find(key);
        if (it != all.index.end())
          h = it->second;
        else
          all.index.emplace(key, h);
      }
      if (h == all.rows.size())
        all.rows.push_back({std::move(row.key), row.keyless, nights_.empty(), 0});
      ++all.rows[h].nights;
      if (nl.rowAt.size() <= h) nl.rowAt.resize(h + 1, -1);
      nl.rowAt[h] = static_cast<int32_t>(r);
      for (size_t c = 0; c < row.values.size() && c < nl.columns; ++c) {
        Amount& a = row.values[c];
        if (!a.present) continue;
        const size_t cell = r * nl.columns + c;
        if (a.text) {
          nl.texts.emplace(cell, a.cell.str());
        } else {
          nl.values[cell] = a.value;
          nl.number[cell] = true;
        }
      }
    }
  }
  nights_.push_back(std::move(night));
}

History History::OldestNights(int count) const {
  History h;
  count = std::clamp(count, 0, nights());
  // This history's rows and measures -> those of `h`, -1 until a night adds them.
  std::array<std::vector<int32_t>, kLevelCount> rowTo, measureTo;
  for (int l = 0; l < kLevelCount; ++l) {
    rowTo[l].assign(levels_[l].rows.size(), -1);
    measureTo[l].assign(levels_[l].measures.size(), -1);
  }
  // Newest first, as AddOlderNight takes them; each night's rows and
  // columns in its own order.
  for (size_t i = nights_.size() - static_cast<size_t>(count); i < nights_.size(); ++i) {
    const Night& from = nights_[i];
    Night night;
    night.dir = from.dir;
    night.files = from.files;
    for (int l = 0; l < kLevelCount; ++l) {
      const NightLevel& src = from.levels[l];
      const LevelRows& all = levels_[l];
      LevelRows& to = h.levels_[l];
      NightLevel& nl = night.levels[l];
      nl.columns = src.columns;
      nl.values = src.values;
      nl.number = src.number;
      nl.texts = src.texts;
      nl.keylessLines = src.keylessLines;
      std::vector<int32_t> columnMeasure(src.columns, -1);
      for (size_t m = 0; m < src.measureAt.size(); ++m)
        if (src.measureAt[m] >= 0) columnMeasure[src.measureAt[m]] = static_cast<int32_t>(m);
      for (size_t c = 0; c < columnMeasure.size(); ++c) {
        if (columnMeasure[c] < 0) continue;
        int32_t& m = measureTo[l][columnMeasure[c]];
        if (m < 0) {
          m = static_cast<int32_t>(to.measures.size());
          to.measures.push_back(all.measures[columnMeasure[c]]);
          to.measureIndex.emplace(to.measures.back(), to.measures.size() - 1);
        }
        if (nl.measureAt.size() <= static_cast<size_t>(m)) nl.measureAt.resize(m + 1, -1);
        nl.measureAt[m] = static_cast<int32_t>(c);
      }
      std::vector<std::pair<int32_t, size_t>> own;  // the night's row, this history's row
      for (size_t r = 0; r < src.rowAt.size(); ++r)
        if (src.rowAt[r] >= 0) own.emplace_back(src.rowAt[r], r);
      std::sort(own.begin(), own.end());
      for (const auto& [r, full] : own) {
        int32_t& row = rowTo[l][full];
        if (row < 0) {
          row = static_cast<int32_t>(to.rows.size());
          to.rows.push_back({all.rows[full].key, all.rows[full].keyless, h.nights_.empty(), 0});
        }
        ++to.rows[row].nights;
        if (nl.rowAt.size() <= static_cast<size_t>(row)) nl.rowAt.resize(row + 1, -1);
        nl.rowAt[row] = r;
      }
    }
    h.nights_.push_back(std::move(night));
  }
  for (int l = 0; l < kLevelCount; ++l)
    for (const auto& [key, full] : levels_[l].index)
      if (rowTo[l][full] >= 0) h.levels_[l].index.emplace(key, rowTo[l][full]);
  return h;
}

void History::AddOlderNight(const NightRun& run) {
  Night night;
  night.dir = run.dir;
  night.files = run.paths;
  for (int l = 0; l < kLevelCount; ++l) {
    const NightTable& table = run.levels[l];
    LevelRows& all = levels_[l];
    NightLevel& nl = night.levels[l];
    nl.keylessLines = table.keylessLines;
    MapMeasures(table.measures, &all, &nl);
    const size_t rows = table.rows();
    if (all.rows.empty()) all.index.reserve(rows);
    nl.values.assign(rows * nl.columns, 0.0);
    nl.number.assign(nl.values.size(), false);
    nl.rowAt.reserve(all.rows.size() + rows);
    for (size_t r = 0; r < rows; ++r) {
      const std::string_view key = table.keys[r];
      size_t h = all.rows.size();
      if (const auto it = all.index.find(key); it != all.index.end()) {
        h = it->second;
      } else {
        all.index.emplace(std::string(key), h);
        all.rows.push_back({SplitJoinedKey(key), table.keyless[r] != 0, nights_.empty(), 0});
      }
      ++all.rows[h].nights;
      if (nl.rowAt.size() <= h) nl.rowAt.resize(h + 1, -1);
      nl.rowAt[h] = static_cast<int32_t>(r);
      for (size_t c = 0; c < nl.columns; ++c) {
        const size_t cell = r * nl.columns + c;
        const NightCell& a = table.figures[cell];
        if (!a.present) continue;
        if (a.text) {
          const auto it = table.texts.find(cell);
          nl.texts.emplace(cell, it != table.texts.end() ? it->second : std::string());
        } else {
          nl.values[cell] = a.value;
          nl.number[cell] = true;
        }
      }
    }
  }
  nights_.push_back(std::move(night));
}

std::optional<size_t> History::FindRow(Level level, const std::string& joinedKey) const {
  const LevelRows& all = Of(level);
  const auto it = all.index.find(joinedKey);
  if (it == all.index.end()) return std::nullopt;
  return it->second;
}

int History::KeylessLines(Level level, int night) const {
  return At(night).levels[static_cast<int>(level)].keylessLines;
}

NightFigure History::Figure(Level level, size_t row, size_t measure, int night) const {
  const NightLevel& nl = At(night).levels[static_cast<int>(level)];
  const int32_t r = Lookup(nl.rowAt, row), c = Lookup(nl.measureAt, measure);
  NightFigure f;
  if (r < 0 || c < 0) return f;
  const size_t cell = static_cast<size_t>(r) * nl.columns + static_cast<size_t>(c);
  if (nl.number[cell]) {
    f.kind = NightFigure::Kind::kNumber;
    f.value = nl.values[cell];
  } else if (const auto it = nl.texts.find(cell); it != nl.texts.end()) {
    f.kind = NightFigure::Kind::kText;
    f.text = &it->second;
  }
  return f;
}

bool History::Has(Level level, size_t row, int night) const {
  return Lookup(At(night).levels[static_cast<int>(level)].rowAt, row) >= 0;
}

void History::Series(Level level, size_t row, size_t measure, std::vector<double>* values,
                     int from) const {
  values->clear();
  for (int n = std::max(0, from); n < nights(); ++n) {
    const NightFigure f = Figure(level, row, measure, n);
    if (f.kind == NightFigure::Kind::kNumber) values->push_back(f.value);
  }
}

NightFigure History::NewestFigure(Level level, size_t row, size_t measure) const {
  const int l = static_cast<int>(level);
  for (const Night& night : nights_) {  // newest first
    if (Lookup(night.levels[l].rowAt, row) < 0) continue;
    return Figure(level, row, measure,
                  static_cast<int>(nights_.size()) - 1 - static_cast<int>(&night - nights_.data()));
  }
  return {};
}

bool HistoryDirectories(const std::string& dir, const std::string& skip,
                        std::vector<std::string>* runs, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  std::vector<std::string> names;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code kindError;
    if (!it->is_directory(kindError)) continue;  // a symbolic link to a directory counts
    if (!skip.empty() && fs::equivalent(it->path(), skip, kindError)) continue;
    names.push_back(name);
  }
  if (ec) {
    *error = "cannot list history directory \"" + dir + "\": " + ec.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  runs->clear();
  for (const std::string& name : names) runs->push_back((fs::path(dir) / name).string());
  return true;
}

}  // namespace verdict
