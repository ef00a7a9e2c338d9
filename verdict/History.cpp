/*
 * Builds the store of reference nights and answers lookups in it. Each night is turned, level by
 * level, into a matrix of numbers with a side map for text cells, and place tables link its rows
 * and columns to the lists shared by the nights, -1 meaning absent. Reading goes the other way:
 * from a history row and measure to the night's own row and column, then to the cell. A view made
 * by OldestNights holds lists and translations but no nights, so its readers first turn their
 * indexes into those of its base. HistoryDirectories stands apart and lists the run directories.
 */
#include "History.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace verdict {

namespace {

// Place tables grow just far enough for the rows or measures a night has, so an index past the end
// means absent. This also covers SIZE_MAX, which BaseRow and BaseMeasure give for a place outside
// a view.
int32_t Lookup(const std::vector<int32_t>& at, size_t i) { return i < at.size() ? at[i] : -1; }

}  // namespace

void History::MapMeasures(const std::vector<std::string>& measures, LevelRows* all,
                          NightLevel* night) {
  night->columns = measures.size();
  for (size_t c = 0; c < measures.size(); ++c) {
    // emplace leaves a known name in place, so a measure keeps its number for good. With A and B
    // held, a night with columns B, C gets measureAt {-1, 0, 1}: B is measure 1 in column 0, and C
    // becomes measure 2.
    const auto [it, added] = all->measureIndex.emplace(measures[c], all->measures.size());
    const size_t m = it->second;
    if (added) all->measures.push_back(measures[c]);
    if (night->measureAt.size() <= m) night->measureAt.resize(m + 1, -1);
    night->measureAt[m] = static_cast<int32_t>(c);
  }
}

// Moves from a copy, so the caller's run stays whole.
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
    // The pointers refer to keys inside the night's index. When the index has fewer entries than
    // there are rows they stay null, and the key is joined from its parts below.
    std::vector<const std::string*> joined(rows, nullptr);
    if (table.index.size() == rows) {
      for (const auto& [key, r] : table.index)
        if (r < rows) joined[r] = &key;
    }
    // The index can be taken whole just when the level has no rows yet and each row has its own
    // entry; row r of the night then becomes row r of the history.
    const bool takeIndex =
        all.rows.empty() && std::find(joined.begin(), joined.end(), nullptr) == joined.end();
    if (takeIndex) all.index = std::move(table.index);  // its keys stay where they are
    // Absent cells hold 0 too, so `number` is what tells a measured 0 from no figure.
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
      // Equal to the size means a row not met before, whether from the taken index or just
      // inserted. The night is pushed after the loops, so nights_ is still empty while the newest
      // night is added.
      if (h == all.rows.size())
        all.rows.push_back({std::move(row.key), row.keyless, nights_.empty(), 0});
      ++all.rows[h].nights;
      if (nl.rowAt.size() <= h) nl.rowAt.resize(h + 1, -1);
      nl.rowAt[h] = static_cast<int32_t>(r);
      for (size_t c = 0; c < row.values.size() && c < nl.columns; ++c) {
        Amount& a = row.values[c];
        if (!a.present) continue;
        // Cells run row by row: with 4 columns, row 2 and column 1 is cell 9.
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

std::shared_ptr<const History> History::OldestNights(std::shared_ptr<const History> all,
                                                     int count) {
  // Views do not stack: the base is copied out before `all` lets go of the view that holds it.
  if (all->base_) {  // a view of a view: the same nights of its base
    count = std::min(count, all->count_);
    std::shared_ptr<const History> base = all->base_;
    all = std::move(base);
  }
  auto view = std::make_shared<History>();
  History& h = *view;
  // A negative count gives a view of no nights, and one too large gives all of them.
  h.count_ = std::clamp(count, 0, all->nights());
  h.base_ = std::move(all);
  const History& from = *h.base_;
  std::vector<uint32_t> ownRows;  // a night's rows, in its order -> the base's
  for (int l = 0; l < kLevelCount; ++l) {
    const LevelRows& base = from.levels_[l];
    LevelRows& to = h.levels_[l];
    BasePlaces& at = h.view_[l];
    std::vector<int32_t> measureOfBase(base.measures.size(), -1);
    at.rowOfBase.assign(base.rows.size(), -1);
    // Newest first, as AddOlderNight takes them; each night's rows and
    // columns in its own order.
    for (int n = h.count_ - 1; n >= 0; --n) {
      const NightLevel& nl = from.At(n).levels[l];
      // Inverts measureAt to walk the measures in the night's column order: {1, -1, 0} becomes {2,
      // 0}, so base measure 2 is added before 0. A column that no measure points to stays -1 and
      // is passed over.
      std::vector<int32_t> columnMeasure(nl.columns, -1);
      for (size_t m = 0; m < nl.measureAt.size(); ++m)
        if (nl.measureAt[m] >= 0) columnMeasure[nl.measureAt[m]] = static_cast<int32_t>(m);
      for (const int32_t m : columnMeasure) {
        if (m < 0 || measureOfBase[m] >= 0) continue;
        measureOfBase[m] = static_cast<int32_t>(to.measures.size());
        to.measures.push_back(base.measures[m]);
        at.measure.push_back(static_cast<uint32_t>(m));
      }
      ownRows.clear();
      for (size_t r = 0; r < nl.rowAt.size(); ++r) {
        const int32_t own = nl.rowAt[r];
        if (own < 0) continue;
        // The same inversion for rows; UINT32_MAX marks a row of the night that no history row
        // points to.
        if (ownRows.size() <= static_cast<size_t>(own)) ownRows.resize(own + 1, UINT32_MAX);
        ownRows[own] = static_cast<uint32_t>(r);
      }
      // The view's newest night is its own last one, not the base's, so inNewest and the night
      // counts are worked out afresh.
      const bool newest = n == h.count_ - 1;
      for (const uint32_t r : ownRows) {
        if (r == UINT32_MAX) continue;
        int32_t& row = at.rowOfBase[r];
        if (row < 0) {
          row = static_cast<int32_t>(to.rows.size());
          to.rows.push_back({base.rows[r].key, base.rows[r].keyless, newest, 0});
          at.row.push_back(r);
        }
        ++to.rows[row].nights;
      }
    }
  }
  return view;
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
      // Looks up by the view into the night's key text; a string is built just for a key the level
      // lacks.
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
          // A text cell without an entry in `texts` becomes an empty text, which still reads as
          // text and not as absent.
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
  if (base_) {
    const std::optional<size_t> r = base_->FindRow(level, joinedKey);
    if (!r) return std::nullopt;
    // The base may know the row from a newer night alone; rowOfBase is -1 then, and the view
    // reports it as not found.
    const int32_t own = view_[static_cast<int>(level)].rowOfBase[*r];
    if (own < 0) return std::nullopt;
    return static_cast<size_t>(own);
  }
  const LevelRows& all = Of(level);
  const auto it = all.index.find(joinedKey);
  if (it == all.index.end()) return std::nullopt;
  return it->second;
}

int History::KeylessLines(Level level, int night) const {
  return At(night).levels[static_cast<int>(level)].keylessLines;
}

NightFigure History::FigureIn(const NightLevel& nl, size_t row, size_t measure) {
  const int32_t r = Lookup(nl.rowAt, row), c = Lookup(nl.measureAt, measure);
  NightFigure f;
  // This test must come before the casts, which would turn -1 into a huge index.
  if (r < 0 || c < 0) return f;
  const size_t cell = static_cast<size_t>(r) * nl.columns + static_cast<size_t>(c);
  if (nl.number[cell]) {
    f.kind = NightFigure::Kind::kNumber;
    f.value = nl.values[cell];
  } else if (const auto it = nl.texts.find(cell); it != nl.texts.end()) {
    f.kind = NightFigure::Kind::kText;
    // Points into the night's own map, so the figure must not outlive the history.
    f.text = &it->second;
  }
  return f;
}

NightFigure History::Figure(Level level, size_t row, size_t measure, int night) const {
  return FigureIn(At(night).levels[static_cast<int>(level)], BaseRow(level, row),
                  BaseMeasure(level, measure));
}

bool History::Has(Level level, size_t row, int night) const {
  return Lookup(At(night).levels[static_cast<int>(level)].rowAt, BaseRow(level, row)) >= 0;
}

void History::Series(Level level, size_t row, size_t measure, std::vector<double>* values,
                     int from) const {
  values->clear();
  const int l = static_cast<int>(level);
  // Translated once before the loop, because FigureIn takes the base's places.
  row = BaseRow(level, row);
  measure = BaseMeasure(level, measure);
  for (int n = std::max(0, from); n < nights(); ++n) {
    const NightFigure f = FigureIn(At(n).levels[l], row, measure);
    if (f.kind == NightFigure::Kind::kNumber) values->push_back(f.value);
  }
}

NightFigure History::NewestFigure(Level level, size_t row, size_t measure) const {
  const int l = static_cast<int>(level);
  row = BaseRow(level, row);
  for (int n = nights() - 1; n >= 0; --n) {
    const NightLevel& nl = At(n).levels[l];
    // The first night that has the row settles the answer: if its cell is empty the result is
    // absent, and older nights are not asked.
    if (Lookup(nl.rowAt, row) >= 0) return FigureIn(nl, row, BaseMeasure(level, measure));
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
    // Kept apart from `ec` so that one unreadable entry is skipped without failing the whole
    // listing.
    std::error_code kindError;
    if (!it->is_directory(kindError)) continue;  // a symbolic link to a directory counts
    // Compares the directories themselves, so a different spelling of the same path still matches.
    // If the comparison fails, the entry is kept.
    if (!skip.empty() && fs::equivalent(it->path(), skip, kindError)) continue;
    names.push_back(name);
  }
  // An error midway also ends here, so a partial list is not returned and `runs` keeps its old
  // contents.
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
