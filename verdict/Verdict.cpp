#include "Verdict.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Changes.h"
#include "History.h"

namespace verdict {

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

const char* BandStateName(BandState state) {
  switch (state) {
    case BandState::kInside:
      return "inside";
    case BandState::kOutside:
      return "outside";
    case BandState::kOff:
      return "off";
    case BandState::kFewNights:
      return "too few nights";
  }
  return "?";
}

bool Verdict::Banded() const { return Nights() >= 2; }

std::string Verdict::NothingCompared() const {
  std::string why;
  int rows = 0;
  for (const LevelResult& l : levels) {
    if (l.level != Level::kDashBoard) rows += l.compared;
    if (l.referenceRows == 0 || l.compared > 0) continue;
    const bool figures = l.level == Level::kDashBoard;
    why += std::string(why.empty() ? "" : "; ") + SpecOf(l.level).name + ": the reference has " +
           std::to_string(l.referenceRows) + (figures ? " figure" : " row") +
           (l.referenceRows == 1 ? "" : "s") + ", the current run none of them";
  }
  if (why.empty() && rows == 0) why = "no row compared at any level";
  return why;
}

int Verdict::Nights() const { return history ? history->nights() : 0; }

namespace {

// The measures of both sides: the current run's first, then the nights' others.
std::vector<std::string> UnionOfMeasures(const std::vector<std::string>& cur,
                                         const std::vector<std::string>& ref) {
  std::vector<std::string> all = cur;
  std::unordered_set<std::string_view> have(cur.begin(), cur.end());
  for (const std::string& m : ref)
    if (have.insert(m).second) all.push_back(m);
  return all;
}

// Where each of `all` stands in `measures` (the first of a repeated name).
std::vector<std::optional<size_t>> PositionsIn(const std::vector<std::string>& all,
                                               const std::vector<std::string>& measures) {
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(measures.size());
  for (size_t i = 0; i < measures.size(); ++i) index.emplace(measures[i], i);
  std::vector<std::optional<size_t>> at(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    if (const auto it = index.find(all[i]); it != index.end()) at[i] = it->second;
  return at;
}

const Amount* AmountOf(const KeyedRow* row, const std::optional<size_t>& at) {
  if (!row || !at) return nullptr;
  const Amount& a = row->values[*at];
  return a.present ? &a : nullptr;
}

// The reference side of one measure of one row: the newest night's text
// cell, or the median of the nights' figures with their statistics.
struct ReferenceFigure {
  bool present = false;
  const std::string* text = nullptr;
  double value = 0;
  SeriesStats stats;
  int from = 0;  // the first night of the series
};

ReferenceFigure ReferenceOf(const History& h, Level level, std::optional<size_t> row,
                            const std::optional<size_t>& measure, std::vector<double>* scratch,
                            int from = 0) {
  ReferenceFigure f;
  if (!row || !measure) return f;
  const NightFigure newest = h.NewestFigure(level, *row, *measure);
  if (newest.kind == NightFigure::Kind::kText) {
    f.present = true;
    f.text = newest.text;
    return f;
  }
  if (h.nights() == 1) {  // the figure itself, as read
    f.present = newest.kind == NightFigure::Kind::kNumber;
    f.value = newest.value;
    return f;
  }
  h.Series(level, *row, *measure, scratch, from);
  f.from = from;
  f.stats = Summarize(scratch);
  f.present = f.stats.nights > 0;
  f.value = f.stats.median;
  return f;
}

struct Judging {
  const ToleranceRules& rules;
  bool banded;
  double noiseK;
  const ChangeReport* changes;
};

// `lacked`: the current run's table has no such measure at all (a column or
// a dashboard figure that is gone), which is no figure of 0.
MeasureResult JudgeMeasure(const LevelSpec& spec, const RowResult& row, size_t m,
                           const std::string& name, const ReferenceFigure& ref, const Amount* cur,
                           bool lacked, const Judging& how) {
  MeasureResult r;
  r.measure = m;
  r.referencePresent = ref.present;
  r.currentPresent = cur != nullptr;
  r.reference = ref.present && !ref.text ? ref.value : 0;
  r.current = cur && !cur->text ? cur->value : 0;
  if (ref.text) r.referenceText = *ref.text;
  if (cur && cur->text) r.currentText = cur->cell;
  const Settings s = how.rules.Resolve(spec, row.key, name);
  r.tolerance = s.tolerance;
  r.floor = s.floor;
  r.higherIsBetter = s.higherIsBetter;
  r.ruleLine = s.line;
  if (ref.text || (cur && cur->text)) {
    r.outcome.state = MeasureState::kText;
    return r;
  }
  const bool gated = row.status == RowStatus::kComparable && IsGated(s, KindOf(name));
  const NoiseBand* band = nullptr;
  if (how.banded && row.status == RowStatus::kComparable && ref.present && cur) {
    NightBand& nb = r.band.emplace();
    nb.stats = ref.stats;
    nb.from = ref.from;
    if (ref.stats.nights < kMinBandNights) {
      nb.state = BandState::kFewNights;
    } else {
      nb.band = BandOf(ref.stats, how.noiseK);
      if (!s.band) {
        nb.state = BandState::kOff;
      } else {
        nb.state = nb.band.Contains(r.current) ? BandState::kInside : BandState::kOutside;
        band = &nb.band;
      }
    }
  }
  if (lacked && row.status == RowStatus::kComparable) {
    r.outcome.state = MeasureState::kShown;
    return r;
  }
  r.outcome = JudgeChange(r.reference, r.current, s, gated, band);
  if (row.status != RowStatus::kComparable) {
    r.outcome.change.reset();
    r.outcome.badness = 0;
  }
  return r;
}

void CompareLevel(const LevelSpec& spec, const LevelTable& cur, const History& hist,
                  const Judging& how, LevelResult* out, std::vector<Breach>* breaches) {
  const Level level = spec.level;
  out->level = level;
  out->measures = UnionOfMeasures(cur.measures, hist.Measures(level));
  out->keylessCurrent = cur.keylessLines;
  out->keylessReference = hist.KeylessLines(level, hist.nights() - 1);
  const auto curAt = PositionsIn(out->measures, cur.measures);
  out->historyMeasures = PositionsIn(out->measures, hist.Measures(level));
  std::vector<double> scratch;
  std::optional<ChangePointDetector> detector;
  std::vector<int> nightOf;
  std::vector<SeriesChange> found;

  // A breach that continues a level begun on a recent night: the newest
  // change point of the series since the reference's start and tonight.
  auto continues = [&](size_t h, size_t hm, MeasureResult* r) {
    NightBand& nb = *r->band;
    scratch.clear();
    nightOf.clear();
    for (int n = nb.from; n < hist.nights(); ++n) {
      const NightFigure f = hist.Figure(level, h, hm, n);
      if (f.kind != NightFigure::Kind::kNumber) continue;
      scratch.push_back(f.value);
      nightOf.push_back(n);
    }
    scratch.push_back(r->current);
    nightOf.push_back(hist.nights());
    if (!detector) detector.emplace(how.changes->settings);
    found.clear();
    detector->Detect(scratch, {r->tolerance, r->floor}, &found);
    for (auto c = found.rbegin(); c != found.rend(); ++c) {
      if (c->kind != ChangeKind::kChange) continue;
      const int night = nightOf[static_cast<size_t>(c->index)];
      nb.continues = ChangeSince{night, hist.nights() - night + 1};
      return;
    }
  };

  auto addRow = [&](const KeyedRow* c, std::optional<size_t> h, RowStatus status) {
    const HistoryRow* hr = h ? &hist.Rows(level)[*h] : nullptr;
    RowResult row;
    row.key = c ? c->key : hr->key;
    row.keyless = c ? c->keyless : hr->keyless;
    row.status = status;
    row.nights = hr ? hr->nights : 0;
    row.historyRow = h;
    for (size_t m = 0; m < out->measures.size(); ++m) {
      const std::optional<size_t> hm = out->historyMeasures[m];
      const int from =
          how.changes && h && hm ? std::max(0, how.changes->LastChange(level, *h, *hm)) : 0;
      const ReferenceFigure ref = ReferenceOf(hist, level, h, hm, &scratch, from);
      row.measures.push_back(
          JudgeMeasure(spec, row, m, out->measures[m], ref, AmountOf(c, curAt[m]), !curAt[m], how));
      MeasureResult& r = row.measures.back();
      if (how.changes && r.outcome.state == MeasureState::kBreach && r.band && h && hm)
        continues(*h, *hm, &r);
    }
    if (status != RowStatus::kComparable) {
      // A new or gone row breaks when a rule says so for any of its measures.
      for (const std::string& name : out->measures) {
        const Settings s = how.rules.Resolve(spec, row.key, name);
        if (status == RowStatus::kNew ? s.newFail : s.missingFail) {
          row.breach = true;
          row.ruleLine = s.line;
          break;
        }
      }
    }
    const size_t index = out->rows.size();
    if (row.breach) breaches->push_back({level, index, std::nullopt});
    for (size_t m = 0; m < row.measures.size(); ++m)
      if (row.measures[m].outcome.state == MeasureState::kBreach)
        breaches->push_back({level, index, m});
    out->rows.push_back(std::move(row));
  };

  // A row of older nights only that the current run lacks went before the
  // newest night: it is no longer reported.
  const std::vector<HistoryRow>& rows = hist.Rows(level);
  for (size_t h = 0; h < rows.size(); ++h) {
    const auto it = cur.index.find(JoinKey(rows[h].key));
    if (it != cur.index.end()) {
      ++out->comparable;
      addRow(&cur.rows[it->second], h, RowStatus::kComparable);
    } else if (rows[h].inNewest) {
      ++out->gone;
      addRow(nullptr, h, RowStatus::kGone);
    }
  }
  for (const KeyedRow& c : cur.rows) {
    if (hist.FindRow(level, JoinKey(c.key))) continue;
    ++out->added;
    addRow(&c, std::nullopt, RowStatus::kNew);
  }

  if (level == Level::kDashBoard) {
    out->referenceRows = static_cast<int>(hist.Measures(level).size());
    for (const RowResult& row : out->rows)
      for (const MeasureResult& m : row.measures)
        out->compared +=
            row.status == RowStatus::kComparable && m.referencePresent && m.currentPresent;
  } else {
    for (const HistoryRow& r : rows) out->referenceRows += r.inNewest;
    out->compared = out->comparable;
  }

  // Geometric means of current / reference over rows positive in both runs
  // (none for the dashboard, whose figures are shown one by one).
  for (size_t m = 0; level != Level::kDashBoard && m < out->measures.size(); ++m) {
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

Verdict Compare(const Run& current, std::shared_ptr<const History> references,
                const ToleranceRules& rules, double noiseK, const ChangeReport* changes) {
  Verdict v;
  const History& hist = *references;
  const int newest = hist.nights() - 1;
  v.currentDir = current.dir;
  v.referenceDir = hist.Dir(newest);
  v.currentFiles = current.paths;
  v.referenceFiles = hist.Files(newest);
  v.rules = rules.rules();
  v.noiseK = noiseK;
  const Judging how{rules, hist.nights() >= 2, noiseK, changes};
  v.changePoints = changes != nullptr;
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    CompareLevel(spec, current.levels[l], hist, how, &v.levels[l], &v.breaches);
  }
  for (const Breach& b : v.breaches) ++v.levels[static_cast<int>(b.level)].breaches;
  v.history = std::move(references);
  return v;
}

Verdict Compare(const Run& current, const Run& reference, const ToleranceRules& rules) {
  auto history = std::make_shared<History>();
  history->AddOlderNight(reference);
  return Compare(current, std::move(history), rules);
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
