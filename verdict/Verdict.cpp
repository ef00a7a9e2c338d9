#include "Verdict.h"

#include <algorithm>
#include <cmath>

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
  std::string joined;
  for (const std::string& k : key) {
    joined += k;
    joined += '\x1f';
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
  for (size_t c = 0; c < csv.header.size(); ++c) {
    const std::string& name = csv.header[c];
    if (IsDescriptiveColumn(name)) continue;
    if (std::find(table->measures.begin(), table->measures.end(), name) != table->measures.end())
      continue;  // a repeated column name: the first one counts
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
    std::string why;
    if (!BuildLevelTable(spec, csv, &run->levels[l], &why)) {
      *error = "\"" + path + "\" " + why;
      return false;
    }
  }
  return true;
}

const char* RowStatusName(RowStatus status) {
  switch (status) {
    case RowStatus::kComparable:
      return "comparable";
    case RowStatus::kNew:
      return "new";
    case RowStatus::kGone:
      return "gone";
  }
  return "?";
}

namespace {

// The measures of both runs: the current run's first, then the reference's others.
std::vector<std::string> UnionOfMeasures(const LevelTable& cur, const LevelTable& ref) {
  std::vector<std::string> all = cur.measures;
  for (const std::string& m : ref.measures)
    if (std::find(all.begin(), all.end(), m) == all.end()) all.push_back(m);
  return all;
}

std::vector<std::optional<size_t>> PositionsIn(const std::vector<std::string>& all,
                                               const LevelTable& t) {
  std::vector<std::optional<size_t>> at(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const auto it = std::find(t.measures.begin(), t.measures.end(), all[i]);
    if (it != t.measures.end()) at[i] = static_cast<size_t>(it - t.measures.begin());
  }
  return at;
}

const Amount* AmountOf(const KeyedRow* row, const std::optional<size_t>& at) {
  if (!row || !at) return nullptr;
  const Amount& a = row->values[*at];
  return a.present ? &a : nullptr;
}

MeasureResult JudgeMeasure(const LevelSpec& spec, const RowResult& row, size_t m,
                           const std::string& name, const Amount* ref, const Amount* cur,
                           const ToleranceRules& rules) {
  MeasureResult r;
  r.measure = m;
  r.referencePresent = ref != nullptr;
  r.currentPresent = cur != nullptr;
  r.reference = ref && !ref->text ? ref->value : 0;
  r.current = cur && !cur->text ? cur->value : 0;
  if (ref && ref->text) r.referenceText = ref->cell;
  if (cur && cur->text) r.currentText = cur->cell;
  const Settings s = rules.Resolve(spec, row.key, name);
  r.tolerance = s.tolerance;
  r.floor = s.floor;
  r.higherIsBetter = s.higherIsBetter;
  r.ruleLine = s.line;
  if ((ref && ref->text) || (cur && cur->text)) {
    r.outcome.state = MeasureState::kText;
    return r;
  }
  const bool gated = row.status == RowStatus::kComparable && IsGated(s, KindOf(name));
  r.outcome = JudgeChange(r.reference, r.current, s, gated);
  if (row.status != RowStatus::kComparable) {
    r.outcome.change.reset();
    r.outcome.badness = 0;
  }
  return r;
}

void CompareLevel(const LevelSpec& spec, const LevelTable& cur, const LevelTable& ref,
                  const ToleranceRules& rules, LevelResult* out, std::vector<Breach>* breaches) {
  out->level = spec.level;
  out->measures = UnionOfMeasures(cur, ref);
  out->keylessCurrent = cur.keylessLines;
  out->keylessReference = ref.keylessLines;
  const auto curAt = PositionsIn(out->measures, cur);
  const auto refAt = PositionsIn(out->measures, ref);

  auto addRow = [&](const KeyedRow* c, const KeyedRow* r, RowStatus status) {
    RowResult row;
    row.key = (c ? c : r)->key;
    row.keyless = (c ? c : r)->keyless;
    row.status = status;
    for (size_t m = 0; m < out->measures.size(); ++m) {
      row.measures.push_back(JudgeMeasure(spec, row, m, out->measures[m], AmountOf(r, refAt[m]),
                                          AmountOf(c, curAt[m]), rules));
    }
    if (status != RowStatus::kComparable) {
      // A new or gone row breaks when a rule says so for any of its measures.
      for (const std::string& name : out->measures) {
        const Settings s = rules.Resolve(spec, row.key, name);
        if (status == RowStatus::kNew ? s.newFail : s.missingFail) {
          row.breach = true;
          row.ruleLine = s.line;
          break;
        }
      }
    }
    const size_t index = out->rows.size();
    if (row.breach) breaches->push_back({spec.level, index, std::nullopt});
    for (size_t m = 0; m < row.measures.size(); ++m)
      if (row.measures[m].outcome.state == MeasureState::kBreach)
        breaches->push_back({spec.level, index, m});
    out->rows.push_back(std::move(row));
  };

  for (const KeyedRow& r : ref.rows) {
    const auto it = cur.index.find(JoinKey(r.key));
    if (it != cur.index.end()) {
      ++out->comparable;
      addRow(&cur.rows[it->second], &r, RowStatus::kComparable);
    } else {
      ++out->gone;
      addRow(nullptr, &r, RowStatus::kGone);
    }
  }
  for (const KeyedRow& c : cur.rows) {
    if (ref.index.count(JoinKey(c.key))) continue;
    ++out->added;
    addRow(&c, nullptr, RowStatus::kNew);
  }

  // Geometric means of current / reference over rows positive in both runs
  // (none for the dashboard, whose figures are shown one by one).
  for (size_t m = 0; spec.level != Level::kDashBoard && m < out->measures.size(); ++m) {
    const MeasureKind kind = KindOf(out->measures[m]);
    if (kind != MeasureKind::kTime && kind != MeasureKind::kMemory) continue;
    double logSum = 0;
    int n = 0;
    for (const RowResult& row : out->rows) {
      if (row.status != RowStatus::kComparable) continue;
      const MeasureResult& mr = row.measures[m];
      if (mr.outcome.state == MeasureState::kText || mr.reference <= 0 || mr.current <= 0) continue;
      logSum += std::log(mr.current / mr.reference);
      ++n;
    }
    if (n > 0) out->geometricMeans.push_back({out->measures[m], kind, std::exp(logSum / n), n});
  }
}

}  // namespace

Verdict Compare(const Run& current, const Run& reference, const ToleranceRules& rules) {
  Verdict v;
  v.currentDir = current.dir;
  v.referenceDir = reference.dir;
  v.currentFiles = current.paths;
  v.referenceFiles = reference.paths;
  v.rules = rules.rules();
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    CompareLevel(spec, current.levels[l], reference.levels[l], rules, &v.levels[l], &v.breaches);
  }
  for (const Breach& b : v.breaches) ++v.levels[static_cast<int>(b.level)].breaches;
  return v;
}

std::vector<RankedChange> TopChanges(const LevelResult& level, size_t n, bool worse) {
  std::vector<RankedChange> all;
  for (size_t r = 0; r < level.rows.size(); ++r) {
    const RowResult& row = level.rows[r];
    if (row.status != RowStatus::kComparable) continue;
    for (size_t m = 0; m < row.measures.size(); ++m) {
      const MeasureResult& mr = row.measures[m];
      if (mr.outcome.state != MeasureState::kOk && mr.outcome.state != MeasureState::kBreach)
        continue;
      if (worse ? mr.outcome.badness > 0 : mr.outcome.badness < 0) all.push_back({r, m});
    }
  }
  auto badness = [&](const RankedChange& c) {
    return level.rows[c.row].measures[c.measure].outcome.badness;
  };
  std::stable_sort(all.begin(), all.end(), [&](const RankedChange& a, const RankedChange& b) {
    return worse ? badness(a) > badness(b) : badness(a) < badness(b);
  });
  if (all.size() > n) all.resize(n);
  return all;
}

}  // namespace verdict
