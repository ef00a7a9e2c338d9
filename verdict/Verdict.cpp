#include "Verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Accept.h"
#include "Changes.h"
#include "History.h"
#include "Noise.h"

namespace verdict {

// The switch has no default, so compilers that check enum switches can warn about a status added
// without a name; "?" covers a value outside the enum.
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

// One night gives no spread to measure. A Verdict without a history counts 0 nights and is not
// banded either.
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

// Null stands for three cases alike: no row on this side, no such column, or a cell without a
// figure.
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
  int from = 0;                // the first night of the series
  std::vector<double> series;  // the nights' figures, against two or more nights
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
  f.series = *scratch;
  f.stats = Summarize(scratch);
  f.present = f.stats.nights > 0;
  f.value = f.stats.median;
  return f;
}

// Like-for-like step totals: each step summed over the test cases present
// in both the current run and the nights (and the step lines that name no
// test case), night by night, so that a test case that came or went moves no
// step's total; what new and gone test cases add is kept apart.
struct StepTotal {
  bool current = false;  // the current run has a figure
  double currentSum = 0;
  std::vector<double> nights;  // per night, oldest first
  std::vector<char> seen;
  double added = 0;  // new test cases, current run
  double gone = 0;   // gone test cases, newest night
};
using StepTotals = std::unordered_map<std::string, std::unordered_map<std::string, StepTotal>>;

StepTotals LikeForLike(const Run& current, const History& hist) {
  StepTotals totals;
  const LevelTable& cs = current.levels[static_cast<int>(Level::kCaseStep)];
  if (cs.rows.empty()) return totals;
  const size_t caseKeys = CaseKeyColumns().size();
  auto split = [&](const std::vector<std::string>& key) {
    const auto mid = key.begin() + static_cast<std::ptrdiff_t>(std::min(caseKeys, key.size()));
    return std::make_pair(JoinKey({key.begin(), mid}), JoinKey({mid, key.end()}));
  };
  const LevelTable& cases = current.levels[static_cast<int>(Level::kCase)];
  auto inCurrent = [&](const std::string& tc) { return cases.index.count(tc) > 0; };
  auto inNights = [&](const std::string& tc) { return hist.FindRow(Level::kCase, tc).has_value(); };
  const int nights = hist.nights();
  auto at = [&](const std::string& step, const std::string& measure) -> StepTotal& {
    StepTotal& t = totals[step][measure];
    if (t.nights.empty()) {
      t.nights.assign(static_cast<size_t>(nights), 0.0);
      t.seen.assign(static_cast<size_t>(nights), 0);
    }
    return t;
  };
  for (const KeyedRow& row : cs.rows) {
    const auto [tc, step] = split(row.key);
    const bool both = row.keyless || (inCurrent(tc) && inNights(tc));
    for (size_t m = 0; m < cs.measures.size(); ++m) {
      const Amount& a = row.values[m];
      if (!a.present || a.text) continue;
      StepTotal& t = at(step, cs.measures[m]);
      if (both) {
        t.current = true;
        t.currentSum += a.value;
      } else {
        t.added += a.value;
      }
    }
  }
  const std::vector<std::string>& measures = hist.Measures(Level::kCaseStep);
  const std::vector<HistoryRow>& rows = hist.Rows(Level::kCaseStep);
  for (size_t h = 0; h < rows.size(); ++h) {
    const auto [tc, step] = split(rows[h].key);
    const bool both = rows[h].keyless || (inCurrent(tc) && inNights(tc));
    if (!both && (inCurrent(tc) || !rows[h].inNewest)) continue;
    for (size_t m = 0; m < measures.size(); ++m) {
      StepTotal& t = at(step, measures[m]);
      if (!both) {  // a gone test case's figure of the newest night
        const NightFigure f = hist.Figure(Level::kCaseStep, h, m, nights - 1);
        if (f.kind == NightFigure::Kind::kNumber) t.gone += f.value;
        continue;
      }
      for (int n = 0; n < nights; ++n) {
        const NightFigure f = hist.Figure(Level::kCaseStep, h, m, n);
        if (f.kind != NightFigure::Kind::kNumber) continue;
        t.nights[static_cast<size_t>(n)] += f.value;
        t.seen[static_cast<size_t>(n)] = 1;
      }
    }
  }
  return totals;
}

// The reference of a like-for-like step total, as ReferenceOf gives it.
ReferenceFigure ReferenceOfTotal(const StepTotal& t, int from, std::vector<double>* scratch) {
  ReferenceFigure f;
  scratch->clear();
  for (size_t n = static_cast<size_t>(std::max(0, from)); n < t.nights.size(); ++n)
    if (t.seen[n]) scratch->push_back(t.nights[n]);
  if (scratch->empty()) return f;
  if (t.nights.size() == 1) {
    f.present = true;
    f.value = (*scratch)[0];
    return f;
  }
  f.from = from;
  f.series = *scratch;
  f.stats = Summarize(scratch);
  f.present = true;
  f.value = f.stats.median;
  return f;
}

struct Judging {
  const ToleranceRules& rules;
  bool banded;  // against two or more nights: their medians
  bool series;  // enough nights to learn each series' noise
  double noiseK;
  const ChangeReport* changes;
  const StepTotals* stepTotals;  // like-for-like totals of the step level
  const AcceptedChanges* accepted;
  int threads;  // the rows of a large level are judged on this many
};

// The scale on which a figure's move is measured: the log of the figures
// when all are positive, else relative to the reference's magnitude, else
// (a reference of 0) absolute.
enum class Scale { kLog, kRelative, kAbsolute };

// The test cases of a night's case and step rows, by their joined key,
// numbered in the keys' order (once every row is met: Rank), so that the
// groups keyed by them are taken in the order their keys sort.
constexpr uint32_t kNoGroup = UINT32_MAX;
class TestCaseIds {
 public:
  uint32_t Of(std::string key) {
    const auto [it, added] = ids_.try_emplace(std::move(key), static_cast<uint32_t>(ids_.size()));
    return it->second;
  }
  // Renumbers the ids in their keys' order; `ids` maps each old id to its new one.
  void Rank(std::vector<uint32_t>* ids) {
    std::vector<const std::pair<const std::string, uint32_t>*> sorted;
    sorted.reserve(ids_.size());
    for (const auto& entry : ids_) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    ids->assign(ids_.size(), 0);
    for (size_t r = 0; r < sorted.size(); ++r) (*ids)[sorted[r]->second] = static_cast<uint32_t>(r);
    for (auto& [key, id] : ids_) id = (*ids)[id];
  }
  // The id of a joined key, kNoGroup when no row has it.
  uint32_t Find(const std::string& key) const {
    const auto it = ids_.find(key);
    return it == ids_.end() ? kNoGroup : it->second;
  }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
};

// A gated figure whose noise the model learns, with what its series says.
struct Pending {
  size_t row = 0;
  size_t measure = 0;
  double y = 0;       // the move on that scale, positive up
  double centre = 0;  // the reference figure
  Spread own;         // the series' own spread over the nights
  double floor2 = 0;  // the variance that rounding figures to integers alone gives
  Level level = Level::kCase;
  Scale scale = Scale::kLog;
  int nights = 0;             // nights in the series; 0 against one night
  int from = 0;               // the series' first night
  uint32_t group = kNoGroup;  // the test case of a row (TestCaseIds), for its steps' spread
  bool flat = false;          // a count that never moved: no noise
  bool up = false;            // higher is better
  // Each kept night scored against the series' other nights (a sample of
  // the series), for the tail of the null: the move, the others' spread.
  struct Holdout {
    double y;
    Spread own;
  };
  std::vector<Holdout> holdouts;
};

// The fewest nights of a series whose nights are scored one by one against
// the others, and the most series of a level and measure so scored (a
// sample: enough to learn a tail, bounded work on a large farm).
constexpr int kMinHoldoutNights = 3;
constexpr size_t kMaxHoldoutSeries = 250;
// A series' spread under this many times its rounding's is mostly rounding.
constexpr double kRoundingDominates = 4;

// The moves of a group of series, night by night: the test case's steps of
// one kind of measure, or one step's figure of one measure across the test
// cases. Its mean move over the members is a series of its own, tested
// against its own nights: the evidence of many small moves pooled, and any
// jitter the members share (a slow night of the test case or of the farm)
// in its own spread.
struct GroupMoves {
  std::vector<double> sum;  // per night: the members' moves from their medians
  std::vector<int> count;
  double tonight = 0;  // the members' moves tonight
  int members = 0;
  bool up = false;  // higher is better
};
// Key: the test case (case groups) or the step (step groups) and the
// measure kind or name.
struct Groups {
  std::map<std::pair<MeasureKind, std::string>, GroupMoves> cases;
  std::map<std::pair<std::string, std::string>, GroupMoves> steps;
};
// The fewest members and nights of a group whose mean move is tested.
constexpr int kMinGroupMembers = 5;
constexpr int kMinGroupNights = 3;

// A group's test: its p, the figures of the row that stands for it (the
// test case's row, the step's total), which it makes significant, and its
// weight in the night's family: the figures it pools.
struct GroupTest {
  double p = 1;
  std::vector<MeasureResult*> figures;
  double weight = 1;
};

// Each night of a series on the log scale (`logs`), its move from the
// median of the other nights and their spread (at least `floor2`).
void HoldOut(const std::vector<double>& logs, double floor2, std::vector<Pending::Holdout>* out,
             std::vector<double>* others) {
  for (size_t j = 0; j < logs.size(); ++j) {
    others->clear();
    for (size_t i = 0; i < logs.size(); ++i)
      if (i != j) others->push_back(logs[i]);
    std::vector<double> sorted = *others;
    const size_t half = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(half),
                     sorted.end());
    double median = sorted[half];
    if (sorted.size() % 2 == 0)
      median = (median + *std::max_element(sorted.begin(),
                                           sorted.begin() + static_cast<std::ptrdiff_t>(half))) /
               2;
    Spread s = RobustSpread(others);
    s.s2 = std::max(s.s2, floor2);
    out->push_back({logs[j] - median, s});
  }
}

bool Integral(double v) { return v == std::floor(v) && std::fabs(v) < 1e15; }

// The figure's move from `centre` on its scale, and the variance of one
// figure's rounding on that scale (counts: none, they are exact).
void PlaceMove(double centre, double current, MeasureKind kind, bool integral, int figures,
               Pending* p) {
  const double round2 =
      integral && kind != MeasureKind::kCount && kind != MeasureKind::kShare ? 1.0 / 12 : 0;
  if (centre > 0 && current > 0) {
    p->scale = Scale::kLog;
    p->y = std::log(current / centre);
    p->floor2 = round2 * figures / (centre * centre);
  } else if (centre != 0) {
    p->scale = Scale::kRelative;
    p->y = (current - centre) / std::fabs(centre);
    p->floor2 = round2 * figures / (centre * centre);
  } else {
    p->scale = Scale::kAbsolute;
    p->y = current - centre;
    p->floor2 = round2 * figures;
  }
}

// The series' own spread on the scale of its move.
Spread SeriesSpread(const std::vector<double>& series, double centre, Scale scale,
                    std::vector<double>* scratch) {
  scratch->clear();
  for (double v : series) {
    switch (scale) {
      case Scale::kLog:
        if (v <= 0) return {};  // mixed signs: no log spread
        scratch->push_back(std::log(v / centre));
        break;
      case Scale::kRelative:
        scratch->push_back((v - centre) / std::fabs(centre));
        break;
      case Scale::kAbsolute:
        scratch->push_back(v - centre);
        break;
    }
  }
  return RobustSpread(scratch);
}

// Judges one figure of one row against the tolerance rules that apply to it,
// by its limit alone: the noise model (SeriesNoise, RowNoise) and the
// false-alarm control may later call a breach noise, which they can only do
// once every row of the night is known. The order matters: a text cell has
// no number to compare, so it is shown as it is; the night band is drawn
// before anything else returns, so that a measure the current run lacks
// still shows its history; a lacking measure is shown, never judged
// (`lacked`: the current table has no such column or dashboard figure at
// all, which is no figure of 0); a new or gone row keeps no change and no
// badness, since it is reported by its status, not by its figures.
MeasureResult JudgeMeasure(const LevelSpec& spec, const RowResult& row, size_t m,
                           const std::string& name, MeasureKind kind, const ReferenceFigure& ref,
                           const Amount* cur, bool lacked, const Judging& how) {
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
  r.bandOn = s.band;
  if (ref.text || (cur && cur->text)) {
    r.outcome.state = MeasureState::kText;
    return r;
  }
  const bool gated = row.status == RowStatus::kComparable && IsGated(s, kind);
  if (how.banded && row.status == RowStatus::kComparable && ref.present && cur) {
    NightBand& nb = r.band.emplace();
    nb.stats = ref.stats;
    nb.from = ref.from;
    nb.state = s.band ? BandState::kFewNights : BandState::kOff;  // the model may draw it
    if (ref.stats.nights >= kMinBandNights) {
      nb.band = BandOf(ref.stats, how.noiseK);
    }
  }
  if (lacked && row.status == RowStatus::kComparable) {
    r.outcome.state = MeasureState::kShown;
    return r;
  }
  // By the limit alone; the noise model may call a breach noise later.
  r.outcome = JudgeChange(r.reference, r.current, s, gated);
  if (row.status != RowStatus::kComparable) {
    r.outcome.change.reset();
    r.outcome.badness = 0;
  }
  return r;
}

// The fewest rows a thread judges (fewer: one thread for all).
constexpr size_t kRowsARun = 2048;

// Calls work(first, last) over contiguous parts of [0, n) on up to `threads`
// threads (this one among them; the rest here when no thread can be
// started), and throws again what a part threw.
template <typename Work>
void ShareOut(size_t n, int threads, const Work& work) {
  const size_t parts =
      std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, threads)), n));
  std::vector<std::exception_ptr> thrown(parts);
  auto run = [&](size_t k) {
    try {
      work(n * k / parts, n * (k + 1) / parts);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  size_t next = 1;
  try {
    for (; next < parts; ++next) started.emplace_back(run, next);
  } catch (const std::system_error&) {
  }
  run(0);
  for (std::thread& t : started) t.join();
  for (size_t k = next; k < parts; ++k) run(k);
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

// Compares one level's table of the current run (case, step, case x step or
// dashboard) with the reference nights. The measures are the union of both
// runs', so that a column that appears or disappears stays visible; rows are
// matched by their key, in the reference's order, then the rows only the
// current run has. Every figure is judged by its limit here; those the noise
// model must weigh (comparable, present on both sides, numbers, band on) are
// queued in `pending` with their move placed on a scale, because the model
// and the false-alarm control look at all the rows of the night together. A
// row of older nights that the newest night already lacked is not reported
// again.
void CompareLevel(const LevelSpec& spec, const LevelTable& cur, const History& hist,
                  const Judging& how, LevelResult* out, std::vector<Pending>* pending,
                  Groups* groups, TestCaseIds* testCases) {
  const Level level = spec.level;
  out->level = level;
  out->measures = UnionOfMeasures(cur.measures, hist.Measures(level));
  out->keylessCurrent = cur.keylessLines;
  out->keylessReference = hist.KeylessLines(level, hist.nights() - 1);
  const auto curAt = PositionsIn(out->measures, cur.measures);
  out->historyMeasures = PositionsIn(out->measures, hist.Measures(level));
  const StepTotals* stepKeys = level == Level::kStep ? how.stepTotals : nullptr;
  std::vector<MeasureKind> kinds;
  for (const std::string& name : out->measures) kinds.push_back(KindOf(name));
  const bool grouped = level == Level::kCaseStep || level == Level::kCase;

  // Each row's figures for the noise model go to the end of `pending`, or,
  // judged on several threads, to the row's own slots there (at most one a
  // measure of the current run), which are closed up after, in row order.
  const size_t base = pending->size(), slots = cur.measures.size();
  bool direct = true;
  std::vector<uint32_t> made;  // per row: its figures for the model
  // What one thread judging rows keeps: its own scratch.
  struct Chunk {
    std::vector<size_t> heldOut;  // series held out, per measure
    std::vector<double> scratch, spread, logs, others;
    std::exception_ptr thrown;
  };
  auto judgeRow = [&](const KeyedRow* c, std::optional<size_t> h, RowStatus status, size_t index,
                      Chunk& chunk) {
    std::vector<double>& scratch = chunk.scratch;
    std::vector<double>& spread = chunk.spread;
    std::vector<double>& logs = chunk.logs;
    std::vector<double>& others = chunk.others;
    std::vector<size_t>& heldOut = chunk.heldOut;
    const HistoryRow* hr = h ? &hist.Rows(level)[*h] : nullptr;
    RowResult& row = out->rows[index];
    row.key = c ? c->key : hr->key;
    row.keyless = c ? c->keyless : hr->keyless;
    row.status = status;
    row.nights = hr ? hr->nights : 0;
    row.historyRow = h;
    row.measures.reserve(out->measures.size());
    for (size_t m = 0; m < out->measures.size(); ++m) {
      const std::optional<size_t> hm = out->historyMeasures[m];
      int from = how.changes && h && hm ? std::max(0, how.changes->LastChange(level, *h, *hm)) : 0;
      bool acceptedTonight = false;
      if (how.accepted && h && status == RowStatus::kComparable) {
        if (const auto since = how.accepted->Since(spec, row.key, out->measures[m])) {
          from = std::max(from, FirstNightSince(hist, *since));
          acceptedTonight = from >= hist.nights();
        }
      }
      ReferenceFigure ref = ReferenceOf(hist, level, h, hm, &scratch, from);
      const Amount* figure = AmountOf(c, curAt[m]);
      const StepTotal* total = nullptr;
      Amount totalFigure;
      if (stepKeys && status == RowStatus::kComparable) {
        if (const auto it = stepKeys->find(JoinKey(row.key)); it != stepKeys->end()) {
          if (const auto t = it->second.find(out->measures[m]); t != it->second.end())
            total = &t->second;
        }
      }
      if (total && figure && !figure->text && ref.present && !ref.text) {
        ref = ReferenceOfTotal(*total, from, &scratch);
        totalFigure.present = total->current;
        totalFigure.value = total->currentSum;
        figure = total->current ? &totalFigure : nullptr;
      }
      row.measures.push_back(
          JudgeMeasure(spec, row, m, out->measures[m], kinds[m], ref, figure, !curAt[m], how));
      if (total) {
        row.measures.back().newCases = total->added;
        row.measures.back().goneCases = total->gone;
      }
      if (acceptedTonight) {  // a change accepted from tonight on: nothing to judge it by yet
        MeasureResult& r = row.measures.back();
        if (r.outcome.state != MeasureState::kText) r.outcome.state = MeasureState::kShown;
        r.band.reset();
        continue;
      }
      const MeasureResult& mr = row.measures.back();
      const bool modelled = status == RowStatus::kComparable && ref.present && figure &&
                            mr.outcome.state != MeasureState::kText &&
                            mr.outcome.state != MeasureState::kShown && mr.bandOn;
      if (!modelled) continue;
      Pending p;
      p.level = level;
      p.row = index;
      p.measure = m;
      p.centre = mr.reference;
      p.up = mr.higherIsBetter;
      const MeasureKind kind = kinds[m];
      bool integral = Integral(mr.current);
      for (double v : ref.series) integral = integral && Integral(v);
      if (!how.banded) integral = integral && Integral(mr.reference);
      // Against nights, the current figure's rounding; against one night, both figures'.
      PlaceMove(mr.reference, mr.current, kind, integral, how.series ? 1 : 2, &p);
      if (how.series) {
        p.nights = ref.stats.nights;
        p.from = ref.from;
        p.own = SeriesSpread(ref.series, p.centre, p.scale, &spread);
        // Figures rounded to integers spread by at least their rounding.
        p.own.s2 = std::max(p.own.s2, p.floor2);
        p.flat =
            kind == MeasureKind::kCount && ref.stats.nights >= 2 && ref.stats.min == ref.stats.max;
        // Series whose spread rounding dominates give discrete scores (ties
        // at 0): no look at a continuous tail.
        if (p.scale == Scale::kLog && !p.flat && p.own.s2 > kRoundingDominates * p.floor2 &&
            heldOut[m] < kMaxHoldoutSeries &&
            ref.series.size() >= static_cast<size_t>(kMinHoldoutNights)) {
          logs.clear();
          for (double v : ref.series)
            if (v > 0) logs.push_back(std::log(v / p.centre));
          if (logs.size() == ref.series.size()) {
            HoldOut(logs, p.floor2, &p.holdouts, &others);
            ++heldOut[m];
          }
        }
      }
      if (direct)
        pending->push_back(std::move(p));
      else
        (*pending)[base + index * slots + made[index]++] = std::move(p);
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
  };

  // A row of older nights only that the current run lacks went before the
  // newest night: it is no longer reported.
  struct RowTask {
    const KeyedRow* current;
    std::optional<size_t> history;
    RowStatus status;
  };
  std::vector<RowTask> tasks;
  const std::vector<HistoryRow>& rows = hist.Rows(level);
  for (size_t h = 0; h < rows.size(); ++h) {
    const auto it = cur.index.find(JoinKey(rows[h].key));
    if (it != cur.index.end()) {
      ++out->comparable;
      tasks.push_back({&cur.rows[it->second], h, RowStatus::kComparable});
    } else if (rows[h].inNewest) {
      ++out->gone;
      tasks.push_back({nullptr, h, RowStatus::kGone});
    }
  }
  for (const KeyedRow& c : cur.rows) {
    if (hist.FindRow(level, JoinKey(c.key))) continue;
    ++out->added;
    tasks.push_back({&c, std::nullopt, RowStatus::kNew});
  }

  // The rows are judged in contiguous runs, one a thread, each row on its
  // own; what depends on the order of the rows (which series are held out,
  // the groups' sums) is done after, in row order.
  out->rows.resize(tasks.size());
  // Against one night a figure costs too little to share out: the threads'
  // start and their memory cost more than they save.
  const size_t runs =
      !how.series
          ? 1
          : std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, how.threads)),
                                                 tasks.size() / kRowsARun));
  direct = runs == 1;
  if (!direct) {
    made.assign(tasks.size(), 0);
    pending->reserve(base + tasks.size() * slots);  // no more than that: the figures are many
    pending->resize(base + tasks.size() * slots);
  }
  std::vector<Chunk> chunks(runs);
  auto judgeRun = [&](size_t k) {
    Chunk& chunk = chunks[k];
    try {
      chunk.heldOut.assign(out->measures.size(), 0);
      const size_t first = tasks.size() * k / runs, last = tasks.size() * (k + 1) / runs;
      for (size_t i = first; i < last; ++i)
        judgeRow(tasks[i].current, tasks[i].history, tasks[i].status, i, chunk);
    } catch (...) {
      chunk.thrown = std::current_exception();
    }
  };
  {
    std::vector<std::thread> threads;
    size_t started = 1;
    try {
      for (; started < runs; ++started) threads.emplace_back(judgeRun, started);
    } catch (const std::system_error&) {  // no more threads: the rest on this one
    }
    judgeRun(0);
    for (std::thread& t : threads) t.join();
    for (size_t k = started; k < runs; ++k) judgeRun(k);
  }
  for (const Chunk& chunk : chunks)
    if (chunk.thrown) std::rethrow_exception(chunk.thrown);

  // In row order: the first series of each measure whose nights are held out
  // keep them (each run held out its own first ones), the test cases are
  // numbered, the groups summed.
  std::vector<size_t> heldOut(out->measures.size(), 0);
  size_t keyedRow = SIZE_MAX;
  std::string caseKey, stepKey;
  uint32_t group = kNoGroup;
  if (!direct) {
    size_t kept = base;
    for (size_t i = 0; i < tasks.size(); ++i) {
      for (size_t j = 0; j < made[i]; ++j, ++kept) {
        const size_t slot = base + i * slots + j;
        if (slot != kept) (*pending)[kept] = std::move((*pending)[slot]);
      }
    }
    pending->resize(kept);
  }
  {
    for (size_t k = base; k < pending->size(); ++k) {
      Pending& p = (*pending)[k];
      const size_t m = p.measure;
      if (!p.holdouts.empty()) {
        if (heldOut[m] < kMaxHoldoutSeries)
          ++heldOut[m];
        else
          std::vector<Pending::Holdout>().swap(p.holdouts);
      }
      const RowResult& row = out->rows[p.row];
      if (grouped && p.row != keyedRow) {
        keyedRow = p.row;
        const size_t caseColumns = std::min(row.key.size(), CaseKeyColumns().size());
        caseKey = JoinKey(std::vector<std::string>(
            row.key.begin(), row.key.begin() + static_cast<std::ptrdiff_t>(caseColumns)));
        stepKey.clear();
        group = testCases->Of(caseKey);
      }
      p.group = grouped ? group : kNoGroup;
      const MeasureKind kind = kinds[m];
      const std::optional<size_t> hm = out->historyMeasures[m];
      const std::optional<size_t> h = row.historyRow;
      // A figure whose spread its rounding dominates moves by whole units
      // (a step of 2 ms read 3 moves by 0.41): in a group's mean it adds
      // discrete jumps, not evidence, and is left out.
      if (level == Level::kCaseStep && how.series && p.scale == Scale::kLog && !p.flat && hm &&
          (kind == MeasureKind::kTime || kind == MeasureKind::kMemory) &&
          p.own.s2 > kRoundingDominates * p.floor2) {
        if (stepKey.empty())
          stepKey = JoinKey(std::vector<std::string>(
              row.key.begin() +
                  static_cast<std::ptrdiff_t>(std::min(row.key.size(), CaseKeyColumns().size())),
              row.key.end()));
        GroupMoves* into[] = {&groups->cases[{kind, caseKey}],
                              &groups->steps[{stepKey, out->measures[m]}]};
        for (GroupMoves* g : into) {
          if (g->sum.empty()) {
            g->sum.assign(static_cast<size_t>(hist.nights()), 0.0);
            g->count.assign(static_cast<size_t>(hist.nights()), 0);
          }
          ++g->members;
          g->tonight += p.y;
          g->up = p.up;
        }
        for (int n = p.from; n < hist.nights(); ++n) {
          const NightFigure f = hist.Figure(level, *h, *hm, n);
          if (f.kind != NightFigure::Kind::kNumber || !(f.value > 0)) continue;
          const double y = std::log(f.value / p.centre);
          for (GroupMoves* g : into) {
            g->sum[static_cast<size_t>(n)] += y;
            ++g->count[static_cast<size_t>(n)];
          }
        }
      }
    }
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

// The variance of a move from the median of a series: the figure's own
// `v` and the median's `c_n v`. The median of figures written as integers is
// an integer or a half: while the series spreads by less than a unit it sits
// off its centre by the rounding of one figure (`floor2`), which more nights
// do not average away (Sheppard's grouping variance, h^2 / 12).
double SeriesMoveVariance(double v, double cn, double floor2) {
  return v + std::max(v * cn, floor2);
}

// The figure's significance from its spread `s` (moderated), on its scale,
// under the null whose tail the kept nights showed; `flat`: a figure with no
// noise at all.
void Score(const Pending& p, bool flat, const Spread& s, NoiseSource source, double extra,
           const NullTail& tail, Significance* out) {
  out->source = source;
  out->df = s.df;
  // Figures that did not move at all: rounding is all the noise there is,
  // and its variance is known.
  if (s.s2 == 0 && p.floor2 > 0) out->df = std::numeric_limits<double>::infinity();
  const double v = std::max(s.s2, p.floor2);
  const double var = flat                             ? 0
                     : source == NoiseSource::kSeries ? SeriesMoveVariance(v, extra - 1, p.floor2)
                                                      : v * extra;
  out->scale = std::sqrt(var);
  const double worse = p.up ? -p.y : p.y;
  if (out->scale > 0) {
    out->t = worse / out->scale;
  } else {
    out->t = worse > 0 ? std::numeric_limits<double>::infinity()
                       : (worse < 0 ? -std::numeric_limits<double>::infinity() : 0);
  }
  out->tailScale = tail.scale;
  out->tailDf = out->scale > 0 ? tail.df : 0;
  // A figure with a scale gets its p once the night's family has its final
  // scales (ControlFalseAlarms may widen them), if it may pass a bar.
  out->p = out->scale > 0 ? std::numeric_limits<double>::quiet_NaN() : (worse > 0 ? 0 : 1);
}

// The fewest series of one test case and measure whose pooled spread is the
// prior of each of them.
constexpr size_t kMinCaseSeries = 5;

// The prior of each series of one level and measure (`members`); none
// where nothing can be learnt. A test case's row is moderated toward its
// own steps' noise of the same kind of measure (`covariate`), scaled by the
// ratio of a test case's noise to its steps' that the family shows (a prior
// with a covariate, as limma's trend: Law, Chen, Shi and Smyth (2014),
// "voom: precision weights unlock linear model analysis tools for RNA-seq
// read counts", Genome Biol. 15, R29): a noisy test case is noisy in its
// total too, which a few nights of its own cannot tell. A total of time is
// the sum of its steps': its noise is its steps' times rho + (1 - rho) W,
// W the sum of its steps' squared shares (`shares`; 1 where the row is no
// such sum) and rho the correlation of its steps' moves that the family
// shows (FitSharedCorrelation), so that a total one step carries is judged
// by that step's noise. The rest, and a step within a test case without
// enough steps of its own, toward the robust prior of the family
// (FitPriors).
std::vector<std::optional<NoisePrior>> PriorsOf(const std::vector<const Pending*>& members,
                                                const std::vector<const NoisePrior*>& own,
                                                const std::vector<const NoisePrior*>& covariate,
                                                const std::vector<double>& shares) {
  auto modelled = [](const Pending* p) { return !p->flat && p->scale != Scale::kAbsolute; };
  std::vector<std::optional<NoisePrior>> out(members.size());
  std::vector<Spread> plain, scaled;
  std::vector<size_t> plainAt, scaledAt;
  std::vector<double> w, u;
  for (size_t i = 0; i < members.size(); ++i) {
    if (own[i] || !modelled(members[i])) continue;
    if (covariate[i]) {
      scaledAt.push_back(i);
      w.push_back(shares[i]);
      u.push_back(members[i]->own.s2 / covariate[i]->s2);
    } else {
      plain.push_back(members[i]->own);
      plainAt.push_back(i);
    }
  }
  const std::vector<NoisePrior> fitted = FitPriors(plain);
  for (size_t k = 0; k < plainAt.size(); ++k) out[plainAt[k]] = fitted[k];
  const double rho = FitSharedCorrelation(w, u);
  std::vector<double> factor(scaledAt.size());
  for (size_t k = 0; k < scaledAt.size(); ++k) {
    const size_t i = scaledAt[k];
    factor[k] = covariate[i]->s2 * WeightedTotalFactor(rho, shares[i]);
    scaled.push_back({members[i]->own.s2 / factor[k], members[i]->own.df});
  }
  const NoisePrior ratio = FitPriorRobust(scaled);
  for (size_t k = 0; k < scaledAt.size(); ++k) {
    out[scaledAt[k]] = ratio;
    out[scaledAt[k]]->s2 *= factor[k];
  }
  for (size_t i = 0; i < members.size(); ++i)
    if (own[i]) out[i] = *own[i];
  return out;
}

// Against nights: each series' own spread moderated toward its prior
// (PriorsOf); a step within a test case, toward the prior of that test
// case's steps of the measure when it has enough (a noisy test case is
// noisy in all its steps, a quiet one quiet). The scores are read against
// the tail that the kept nights, each scored against the others, show for
// the level and measure.
using KindPriors = std::map<std::pair<MeasureKind, uint32_t>, NoisePrior>;
KindPriors SeriesNoise(std::vector<Pending>& pending, int threads,
                       std::array<LevelResult, kLevelCount>& levels) {
  std::map<std::pair<Level, size_t>, std::vector<const Pending*>> families;
  std::map<std::pair<size_t, uint32_t>, std::vector<const Pending*>> caseSteps;
  std::map<std::pair<MeasureKind, uint32_t>, std::vector<const Pending*>> caseKinds;
  const LevelResult& steps = levels[static_cast<int>(Level::kCaseStep)];
  std::vector<MeasureKind> stepKinds;
  for (const std::string& name : steps.measures) stepKinds.push_back(KindOf(name));
  for (const Pending& p : pending) {
    families[{p.level, p.measure}].push_back(&p);
    if (p.level != Level::kCaseStep) continue;
    caseSteps[{p.measure, p.group}].push_back(&p);
    caseKinds[{stepKinds[p.measure], p.group}].push_back(&p);
  }
  auto modelled = [](const Pending* p) { return !p->flat && p->scale != Scale::kAbsolute; };
  auto fitGroups = [&](const auto& groups) {
    std::map<typename std::decay_t<decltype(groups)>::key_type, NoisePrior> priors;
    std::vector<Spread> spreads;
    for (const auto& [key, members] : groups) {
      spreads.clear();
      for (const Pending* p : members)
        if (modelled(p)) spreads.push_back(p->own);
      const NoisePrior prior = FitPrior(spreads);
      if (static_cast<size_t>(prior.series) >= kMinCaseSeries) priors[key] = prior;
    }
    return priors;
  };
  KindPriors kindPriors = fitGroups(caseKinds);
  // A step within a test case: toward the robust prior of that test case's
  // steps of the measure (FitPriors), those far noisier than the rest (small
  // steps whose rounding inflates their spread) apart, so that the spreads
  // of a few small steps do not leave a long one to its own few nights.
  // Each group is fitted on its own, so the groups are shared out among
  // the threads; the priors are then taken in the groups' order.
  std::unordered_map<const Pending*, NoisePrior> stepPriors;
  {
    struct StepFit {
      std::vector<const Pending*> fitted;
      std::vector<NoisePrior> priors;
    };
    std::vector<StepFit> fits;
    fits.reserve(caseSteps.size());
    for (const auto& [key, members] : caseSteps) {
      StepFit& f = fits.emplace_back();
      for (const Pending* p : members)
        if (modelled(p)) f.fitted.push_back(p);
    }
    auto fit = [&fits](size_t first, size_t last) {
      std::vector<Spread> spreads;
      for (size_t g = first; g < last; ++g) {
        StepFit& f = fits[g];
        spreads.clear();
        for (const Pending* p : f.fitted) spreads.push_back(p->own);
        const size_t usable =
            static_cast<size_t>(std::count_if(spreads.begin(), spreads.end(), [](const Spread& sp) {
              return sp.df > 0 && sp.s2 > 0 && std::isfinite(sp.s2);
            }));
        if (usable >= kMinCaseSeries) f.priors = FitPriors(spreads);
      }
    };
    ShareOut(fits.size(), threads, fit);
    for (const StepFit& f : fits)
      for (size_t i = 0; i < f.priors.size(); ++i)
        if (f.priors[i].df > 0) stepPriors[f.fitted[i]] = f.priors[i];
  }
  // Each test case's time as the sum of its steps': the sum of the steps'
  // squared shares of each time measure (their medians), averaged over the
  // time measures.
  std::map<uint32_t, double> shares;
  {
    std::map<std::pair<size_t, uint32_t>, std::pair<double, double>> sums;  // sum, squares
    for (const auto& [key, members] : caseSteps) {
      if (stepKinds[key.first] != MeasureKind::kTime) continue;
      auto& [sum, squares] = sums[key];
      for (const Pending* p : members) {
        if (!(p->centre > 0)) continue;
        sum += p->centre;
        squares += p->centre * p->centre;
      }
    }
    std::map<uint32_t, std::pair<double, int>> mean;
    for (const auto& [key, s] : sums) {
      if (!(s.first > 0)) continue;
      auto& [total, n] = mean[key.second];
      total += s.second / (s.first * s.first);
      ++n;
    }
    for (const auto& [tc, m] : mean) shares[tc] = m.first / m.second;
  }
  // Per level and measure: its members' priors, which are scored, and the
  // kept nights' scores.
  struct Fitted {
    const std::vector<const Pending*>* members = nullptr;
    std::vector<std::optional<NoisePrior>> priors;
    std::vector<bool> scored;
    MeasureKind kind = MeasureKind::kTime;
    std::vector<double> z;
  };
  std::map<std::pair<Level, size_t>, Fitted> fitted;
  std::vector<double> z;
  for (const auto& [key, members] : families) {
    std::vector<const NoisePrior*> own(members.size(), nullptr), covariate(members.size(), nullptr);
    std::vector<double> sumOfShares(members.size(), 1.0);
    const MeasureKind kind = KindOf(levels[static_cast<int>(key.first)].measures[key.second]);
    for (size_t i = 0; i < members.size(); ++i) {
      const Pending* p = members[i];
      if (p->level == Level::kCaseStep) {
        const auto it = stepPriors.find(p);
        if (it != stepPriors.end()) own[i] = &it->second;
      } else if (p->level == Level::kCase) {
        const auto it = kindPriors.find({kind, p->group});
        if (it != kindPriors.end() && it->second.s2 > 0) covariate[i] = &it->second;
        if (kind == MeasureKind::kTime) {
          const auto w = shares.find(p->group);
          if (w != shares.end()) sumOfShares[i] = w->second;
        }
      }
    }
    std::vector<std::optional<NoisePrior>> priors = PriorsOf(members, own, covariate, sumOfShares);
    // Without a prior (fewer than 3 series to pool) a few nights say too
    // little: the limit alone, as for a figure of 0.
    auto scored = [&members = members, &priors](size_t i) {
      const Pending* p = members[i];
      return p->flat || (priors[i] && priors[i]->df > 0 && p->scale != Scale::kAbsolute);
    };
    // The kept nights scored one by one, as tonight's figure is scored.
    z.clear();
    for (size_t i = 0; i < members.size(); ++i) {
      const Pending* p = members[i];
      if (!scored(i) || p->flat) continue;
      const double extra = 1 + MedianVariance(p->nights - 1);
      for (const Pending::Holdout& h : p->holdouts) {
        const Spread s = Moderate(h.own, *priors[i]);
        const double scale =
            std::sqrt(SeriesMoveVariance(std::max(s.s2, p->floor2), extra - 1, p->floor2));
        if (scale > 0) z.push_back(NormalEquivalent(h.y / scale, s.df));
      }
    }
    Fitted& f = fitted[key];
    f.members = &members;
    f.scored.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i) f.scored[i] = scored(i);
    f.priors = std::move(priors);
    f.kind = kind;
    f.z = z;
  }
  // Each level and measure's tail: the heavier of that of its own kept
  // nights (when they are enough) and that which all the levels' measures
  // of its kind show together (the jitter's tail is the machine's; a sum of
  // figures has a lighter one, so this errs toward caution; the groups'
  // tests keep the power for moves of many figures).
  std::map<MeasureKind, std::vector<double>> byKind;
  for (const auto& [key, f] : fitted) {
    std::vector<double>& all = byKind[f.kind];
    all.insert(all.end(), f.z.begin(), f.z.end());
  }
  std::map<MeasureKind, NullTail> kindTails;
  for (const auto& [kind, all] : byKind) kindTails[kind] = FitNullTail(all);
  for (const auto& [key, f] : fitted) {
    const NullTail tail = HeavierTail(f.z.size() >= kMinTailScores ? FitNullTail(f.z) : NullTail{},
                                      kindTails[f.kind]);
    const std::vector<const Pending*>& members = *f.members;
    for (size_t i = 0; i < members.size(); ++i) {
      if (!f.scored[i]) continue;
      const Pending* p = members[i];
      const Spread s = f.priors[i] ? Moderate(p->own, *f.priors[i]) : p->own;
      MeasureResult& m = levels[static_cast<int>(p->level)].rows[p->row].measures[p->measure];
      Score(*p, p->flat, s, NoiseSource::kSeries, 1 + MedianVariance(p->nights), tail,
            &m.significance.emplace());
    }
  }
  return kindPriors;
}

// The groups' tests (GroupMoves): each group's mean move tonight against
// its mean moves over the kept nights, scored as a series is (its spread
// moderated toward the robust prior of the groups of its kind, Student's t),
// standing for the row of the test case (its figures of that kind) or the
// step's total (that measure). As in hierarchical testing (Meinshausen 2008,
// "Hierarchical testing of variable importance", Biometrika 95), a group's
// pooled evidence is a hypothesis of its own, under the same control as the
// figures.
std::vector<GroupTest> TestGroups(const Groups& groups, const KindPriors& kindPriors,
                                  const TestCaseIds& testCases,
                                  std::array<LevelResult, kLevelCount>& levels) {
  std::vector<GroupTest> out;
  struct Scored {
    double y = 0;
    Spread own;
    int nights = 0;
    int members = 0;
    bool up = false;
    std::vector<MeasureResult*> figures;
    const NoisePrior* covariate = nullptr;  // a test case's steps' noise
  };
  std::vector<double> means;
  auto score = [&](const GroupMoves& g, std::vector<MeasureResult*> figures,
                   const NoisePrior* covariate, std::vector<Scored>* family) {
    if (g.members < kMinGroupMembers || figures.empty()) return;
    means.clear();
    for (size_t n = 0; n < g.sum.size(); ++n)
      if (g.count[n] > 0) means.push_back(g.sum[n] / g.count[n]);
    if (means.size() < static_cast<size_t>(kMinGroupNights)) return;
    std::vector<double> sorted = means;
    Scored sc;
    sc.nights = static_cast<int>(means.size());
    const SeriesStats st = Summarize(&sorted);
    for (double& m : means) m -= st.median;
    sc.own = RobustSpread(&means);
    sc.y = g.tonight / g.members - st.median;
    sc.members = g.members;
    sc.up = g.up;
    sc.figures = std::move(figures);
    sc.covariate = covariate;
    family->push_back(std::move(sc));
  };
  std::map<std::string, std::vector<Scored>> families;  // by kind or measure
  {
    LevelResult& cases = levels[static_cast<int>(Level::kCase)];
    std::unordered_map<std::string, RowResult*> byKey;
    for (RowResult& r : cases.rows)
      if (r.status == RowStatus::kComparable) byKey[JoinKey(r.key)] = &r;
    for (const auto& [key, g] : groups.cases) {
      const auto it = byKey.find(key.second);
      if (it == byKey.end()) continue;
      std::vector<MeasureResult*> figures;
      for (MeasureResult& m : it->second->measures)
        if (m.significance && KindOf(cases.measures[m.measure]) == key.first) figures.push_back(&m);
      const auto cov = kindPriors.find({key.first, testCases.Find(key.second)});
      score(g, std::move(figures),
            cov != kindPriors.end() && cov->second.s2 > 0 ? &cov->second : nullptr,
            &families["case " + std::to_string(static_cast<int>(key.first))]);
    }
  }
  {
    LevelResult& steps = levels[static_cast<int>(Level::kStep)];
    std::unordered_map<std::string, RowResult*> byKey;
    for (RowResult& r : steps.rows)
      if (r.status == RowStatus::kComparable) byKey[JoinKey(r.key)] = &r;
    for (const auto& [key, g] : groups.steps) {
      const auto it = byKey.find(key.first);
      if (it == byKey.end()) continue;
      std::vector<MeasureResult*> figures;
      for (MeasureResult& m : it->second->measures)
        if (m.significance && steps.measures[m.measure] == key.second) figures.push_back(&m);
      score(g, std::move(figures), nullptr, &families["step " + key.second]);
    }
  }
  for (auto& [name, family] : families) {
    // As for the series: a test case's group toward its steps' noise scaled
    // by the family's ratio, the others toward the family's robust prior.
    std::vector<Spread> plain, scaled;
    for (const Scored& sc : family) {
      if (sc.covariate)
        scaled.push_back({sc.own.s2 / sc.covariate->s2, sc.own.df});
      else
        plain.push_back(sc.own);
    }
    const std::vector<NoisePrior> fitted = FitPriors(plain);
    const NoisePrior ratio = FitPriorRobust(scaled);
    std::vector<NoisePrior> priors;
    size_t next = 0;
    for (const Scored& sc : family) {
      if (sc.covariate) {
        priors.push_back(ratio);
        priors.back().s2 *= sc.covariate->s2;
      } else {
        priors.push_back(fitted[next++]);
      }
    }
    for (size_t i = 0; i < family.size(); ++i) {
      const Scored& sc = family[i];
      const NoisePrior& prior = priors[i];
      if (!(prior.df > 0)) continue;
      const Spread s = Moderate(sc.own, prior);
      const double scale = std::sqrt(s.s2 * (1 + MedianVariance(sc.nights)));
      if (!(scale > 0)) continue;
      const double worse = sc.up ? -sc.y : sc.y;
      out.push_back({UpperTail(worse / scale, s.df), sc.figures, static_cast<double>(sc.members)});
    }
  }
  return out;
}

// Against one night, the fewest rows of a level and measure whose moves'
// spread is learnt.
constexpr size_t kMinSpreadRows = 10;

// The spread of the moves of `members` on the log or relative scale.
Spread SpreadOfMoves(const std::vector<const Pending*>& members, std::vector<double>* ys) {
  ys->clear();
  for (const Pending* p : members)
    if (p->scale != Scale::kAbsolute) ys->push_back(p->y);
  return RobustSpread(ys);
}

// The spread of the moves of a test case's steps seen from their better side
// alone (each move toward better, or none, and its mirror image): a test case
// that got slower in many steps does not hide its own move in its spread,
// while a noisy one, moving both ways, shows its noise.
Spread BetterSideSpread(const std::vector<const Pending*>& members, std::vector<double>* ys) {
  ys->clear();
  for (const Pending* p : members) {
    if (p->scale == Scale::kAbsolute) continue;
    const double better = p->up ? p->y : -p->y;  // positive: toward better
    if (better < 0) continue;
    ys->push_back(better);
    ys->push_back(-better);
  }
  const size_t half = ys->size() / 2;
  Spread s = RobustSpread(ys);
  // The mirror adds no information: the degrees of freedom of the half.
  if (half >= 2) {
    std::vector<double> probe(half, 0.0);
    for (size_t i = 0; i < half; ++i) probe[i] = static_cast<double>(i);
    s.df = RobustSpread(&probe).df;
  } else {
    s.df = 0;
  }
  return s;
}

// The spread of each group (a family and a test case), moderated toward the
// prior fitted to the groups of its family.
template <typename Family>
std::map<std::pair<Family, uint32_t>, Spread> ModeratedGroups(
    const std::map<std::pair<Family, uint32_t>, std::vector<const Pending*>>& groups) {
  std::map<std::pair<Family, uint32_t>, Spread> own;
  std::map<Family, std::vector<Spread>> byFamily;
  std::vector<double> ys;
  for (const auto& [key, members] : groups) {
    own[key] = BetterSideSpread(members, &ys);
    byFamily[key.first].push_back(own[key]);
  }
  std::map<Family, NoisePrior> priors;
  for (const auto& [family, spreads] : byFamily) priors[family] = FitPrior(spreads);
  for (auto& [key, s] : own) s = Moderate(s, priors[key.first]);
  return own;
}

// Against one night: the spread of each measure's move across the rows,
// and, for a test case and its steps, across the steps of that test case
// (moderated toward the pooled spread of all test cases): a noisy test case
// is noisy in all its steps.
void RowNoise(std::vector<Pending>& pending, std::array<LevelResult, kLevelCount>& levels) {
  std::map<std::pair<Level, size_t>, std::vector<const Pending*>> families;
  for (const Pending& p : pending) families[{p.level, p.measure}].push_back(&p);
  // The steps of each test case: per measure, and per kind for the test case's own row.
  std::map<std::pair<size_t, uint32_t>, std::vector<const Pending*>> caseSteps;
  std::map<std::pair<MeasureKind, uint32_t>, std::vector<const Pending*>> caseKinds;
  const LevelResult& steps = levels[static_cast<int>(Level::kCaseStep)];
  std::vector<MeasureKind> stepKinds;
  for (const std::string& name : steps.measures) stepKinds.push_back(KindOf(name));
  for (const Pending& p : pending) {
    if (p.level != Level::kCaseStep) continue;
    caseSteps[{p.measure, p.group}].push_back(&p);
    caseKinds[{stepKinds[p.measure], p.group}].push_back(&p);
  }
  const auto stepSpread = ModeratedGroups(caseSteps);
  const auto kindSpread = ModeratedGroups(caseKinds);
  std::vector<double> ys;
  for (const auto& [key, members] : families) {
    if (members.size() < kMinSpreadRows) continue;  // too few rows to learn from: the limit alone
    const Spread across = SpreadOfMoves(members, &ys);
    const LevelResult& l = levels[static_cast<int>(key.first)];
    const MeasureKind kind = KindOf(l.measures[key.second]);
    for (const Pending* p : members) {
      Spread s = across;
      if (p->level == Level::kCaseStep) {
        const auto it = stepSpread.find({p->measure, p->group});
        if (it != stepSpread.end() && it->second.df > 0) s = it->second;
      } else if (p->level == Level::kCase) {
        // A test case's total is taken no quieter than its steps.
        const auto it = kindSpread.find({kind, p->group});
        if (it != kindSpread.end() && it->second.df > 0 && it->second.s2 > s.s2) s = it->second;
      }
      if (p->scale == Scale::kAbsolute) s = {};
      // Counts that did not move across the rows have no noise.
      const bool still = kind == MeasureKind::kCount && s.s2 == 0 && s.df > 0;
      if (s.df <= 0) continue;
      MeasureResult& m = levels[static_cast<int>(p->level)].rows[p->row].measures[p->measure];
      Score(*p, still, s, NoiseSource::kRows, 1, NullTail{}, &m.significance.emplace());
    }
  }
}

// The night's family: every figure with a significance, under one
// false-alarm control; then a breach by the limit that chance explains is
// noise, and the nights' band is drawn where the model calls a figure noise.
void ControlFalseAlarms(Verdict* v, const std::vector<Pending>& pending,
                        const std::vector<GroupTest>& groups) {
  // Each level and measure's scores against their empirical null: where the
  // bulk of the night spreads wider than the model says, its scales are
  // widened to match. Each figure's p is then computed once, on its final
  // scale.
  // Most figures of a night are far from any bar: a score under the one
  // whose p is twice the false-alarm level has a p above it (p falls as the
  // score grows), which can pass no bar of the procedure; its p is left to
  // PValue, for the reports that print it. The bar depends on the df and the
  // tail alone, which few figures' differ in: each computed once.
  const double barP = 2 * v->falseAlarms;
  std::map<std::tuple<double, double, double>, double> bars;
  auto mayPass = [&](const Significance& s) {
    if (!(barP < 1) || std::isnan(s.t) || std::isnan(s.df) || std::isnan(s.tailScale) ||
        std::isnan(s.tailDf))
      return true;
    const auto [it, added] = bars.try_emplace({s.df, s.tailScale, s.tailDf}, 0.0);
    if (added) it->second = NullQuantile(barP, s.df, {s.tailScale, s.tailDf});
    return !(s.t < it->second);
  };
  std::map<std::pair<Level, size_t>, std::vector<Significance*>> families;
  for (const Pending& pe : pending) {
    MeasureResult& m = v->levels[static_cast<int>(pe.level)].rows[pe.row].measures[pe.measure];
    if (m.significance && m.significance->scale > 0)
      families[{pe.level, pe.measure}].push_back(&*m.significance);
  }
  for (auto& [key, members] : families) {
    std::vector<double> t;
    for (const Significance* s : members) t.push_back(s->t);
    const double widen = EmpiricalNullScale(std::move(t));
    if (widen > 1) {
      for (Significance* s : members) {
        s->scale *= widen;
        s->t /= widen;
      }
    }
    for (Significance* s : members)
      if (mayPass(*s)) s->p = NullP(s->t, s->df, {s->tailScale, s->tailDf});
  }
  // Each figure weighs 1 and each group's test the figures it pools (Holm's
  // weighted procedure): a group of |G| figures is tested at about
  // q |G| / m, as a cluster is in hierarchical testing, and the night's
  // family-wise bound stays q.
  std::vector<MeasureResult*> family;
  std::vector<double> p, weights;
  for (const Pending& pe : pending) {
    MeasureResult& m = v->levels[static_cast<int>(pe.level)].rows[pe.row].measures[pe.measure];
    if (!m.significance) continue;
    family.push_back(&m);
    // A p left uncomputed is above the false-alarm level, where Holm's
    // procedure, whose bars are all at most that level, marks nothing.
    p.push_back(std::isnan(m.significance->p) ? 1 : m.significance->p);
    weights.push_back(1);
  }
  for (const GroupTest& g : groups) {
    p.push_back(g.p);
    weights.push_back(g.weight);
  }
  std::vector<bool> marked;
  v->cutoff = MarkDiscoveries(p, weights, v->falseAlarms, &marked);
  v->judged = static_cast<int>(p.size());
  for (size_t i = 0; i < family.size(); ++i) {
    Significance& s = *family[i]->significance;
    s.judged = true;
    s.significant = marked[i];
  }
  // A significant group makes the figures of the row that stands for it so.
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!marked[family.size() + g]) continue;
    for (MeasureResult* m : groups[g].figures) {
      m->significance->significant = true;
      m->significance->byGroup = true;
    }
  }
  for (MeasureResult* m : family)
    if (m->outcome.state == MeasureState::kBreach && !m->significance->significant)
      m->outcome.state = MeasureState::kNoise;
  // The band's quantile depends on the df and the tail alone, which few
  // distinct figures share: each computed once.
  std::map<std::tuple<double, double, double>, double> quantiles;
  auto quantile = [&](const Significance& s) {
    const NullTail tail{s.tailScale, s.tailDf};
    if (std::isnan(s.df) || std::isnan(s.tailScale) || std::isnan(s.tailDf))
      return NullQuantile(v->cutoff, s.df, tail);
    const auto [it, added] = quantiles.try_emplace({s.df, s.tailScale, s.tailDf}, 0.0);
    if (added) it->second = NullQuantile(v->cutoff, s.df, tail);
    return it->second;
  };
  for (const Pending& pe : pending) {
    MeasureResult& m = v->levels[static_cast<int>(pe.level)].rows[pe.row].measures[pe.measure];
    if (!m.band || !m.significance) continue;
    const Significance& s = *m.significance;
    NightBand& nb = *m.band;
    nb.state = s.significant ? BandState::kOutside : BandState::kInside;
    const double half = s.scale * std::max(0.0, quantile(s));
    const double c = pe.centre;
    if (pe.scale == Scale::kLog) {
      nb.band.low = c * std::exp(-half);
      nb.band.high = c * std::exp(half);
    } else {
      const double w = pe.scale == Scale::kRelative ? half * std::fabs(c) : half;
      nb.band.low = c - w;
      nb.band.high = c + w;
    }
    nb.band.min = nb.stats.min;
    nb.band.max = nb.stats.max;
  }
}

// A breach that continues a level begun on a recent night: the newest
// change point of the series since the reference's start and tonight.
void MarkContinuing(const History& hist, const ChangeReport& changes, Verdict* v) {
  std::optional<ChangePointDetector> detector;
  std::vector<double> values;
  std::vector<int> nightOf;
  std::vector<SeriesChange> found;
  for (const Breach& b : v->breaches) {
    if (!b.measure) continue;
    LevelResult& l = v->levels[static_cast<int>(b.level)];
    RowResult& row = l.rows[b.row];
    MeasureResult& r = row.measures[*b.measure];
    const std::optional<size_t> hm = l.historyMeasures[r.measure];
    if (!r.band || !row.historyRow || !hm) continue;
    NightBand& nb = *r.band;
    values.clear();
    nightOf.clear();
    for (int n = nb.from; n < hist.nights(); ++n) {
      const NightFigure f = hist.Figure(b.level, *row.historyRow, *hm, n);
      if (f.kind != NightFigure::Kind::kNumber) continue;
      values.push_back(f.value);
      nightOf.push_back(n);
    }
    values.push_back(r.current);
    nightOf.push_back(hist.nights());
    if (!detector) detector.emplace(changes.settings);
    found.clear();
    detector->Detect(values, {r.tolerance, r.floor}, &found);
    for (auto c = found.rbegin(); c != found.rend(); ++c) {
      if (c->kind != ChangeKind::kChange) continue;
      const int night = nightOf[static_cast<size_t>(c->index)];
      nb.continues = ChangeSince{night, hist.nights() - night + 1};
      break;
    }
  }
}

}  // namespace

Verdict Compare(const Run& current, std::shared_ptr<const History> references,
                const ToleranceRules& rules, const CompareOptions& options,
                const ChangeReport* changes) {
  Verdict v;
  const History& hist = *references;
  const int newest = hist.nights() - 1;
  v.currentDir = current.dir;
  v.referenceDir = hist.Dir(newest);
  v.currentFiles = current.paths;
  v.referenceFiles = hist.Files(newest);
  v.rules = rules.rules();
  v.noiseK = options.noiseK;
  v.falseAlarms = options.falseAlarms;
  const StepTotals totals = LikeForLike(current, hist);
  const Judging how{rules,
                    hist.nights() >= 2,
                    hist.nights() >= kMinBandNights,
                    options.noiseK,
                    changes,
                    &totals,
                    options.accepted,
                    options.threads};
  v.changePoints = changes != nullptr;
  v.noiseSource = how.series ? NoiseSource::kSeries : NoiseSource::kRows;
  std::vector<Pending> pending;
  // At most every figure of the current run's rows that some night has.
  size_t figures = 0;
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    figures += std::min(current.levels[l].rows.size(), hist.Rows(spec.level).size()) *
               current.levels[l].measures.size();
  }
  pending.reserve(figures);
  Groups groups;
  TestCaseIds testCases;
  for (const LevelSpec& spec : Levels()) {
    const int l = static_cast<int>(spec.level);
    CompareLevel(spec, current.levels[l], hist, how, &v.levels[l], &pending, &groups, &testCases);
  }
  std::vector<uint32_t> ranks;
  testCases.Rank(&ranks);
  for (Pending& p : pending)
    if (p.group != kNoGroup) p.group = ranks[p.group];
  KindPriors kindPriors;
  if (how.series)
    kindPriors = SeriesNoise(pending, how.threads, v.levels);
  else
    RowNoise(pending, v.levels);
  const std::vector<GroupTest> groupTests =
      how.series ? TestGroups(groups, kindPriors, testCases, v.levels) : std::vector<GroupTest>{};
  ControlFalseAlarms(&v, pending, groupTests);
  for (LevelResult& l : v.levels) {
    for (size_t r = 0; r < l.rows.size(); ++r) {
      const RowResult& row = l.rows[r];
      if (row.breach) v.breaches.push_back({l.level, r, std::nullopt});
      for (size_t m = 0; m < row.measures.size(); ++m)
        if (row.measures[m].outcome.state == MeasureState::kBreach)
          v.breaches.push_back({l.level, r, m});
    }
  }
  for (const Breach& b : v.breaches) ++v.levels[static_cast<int>(b.level)].breaches;
  if (changes) MarkContinuing(hist, *changes, &v);
  v.findings = BuildFindings(v);
  if (changes) {
    // A finding continues the change most of its measure breaches continue.
    for (Finding& f : v.findings) {
      std::map<std::pair<int, int>, int> votes;
      int measured = 0;
      for (size_t i : f.breaches) {
        const Breach& b = v.breaches[i];
        if (!b.measure) continue;
        ++measured;
        const MeasureResult& m = v.At(b.level).rows[b.row].measures[*b.measure];
        if (m.band && m.band->continues)
          ++votes[{m.band->continues->night, m.band->continues->nights}];
      }
      for (const auto& [since, n] : votes)
        if (2 * n > measured) f.continues = since;
    }
  }
  v.history = std::move(references);
  return v;
}

// The single reference becomes a history of one night, so its figures are compared as read and no
// noise band applies.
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
  // The first n of a stable sort: equal changes keep their order (row, then
  // measure), without sorting the many figures that are not shown.
  const auto before = [&](const RankedChange& a, const RankedChange& b) {
    const double x = badness(a), y = badness(b);
    if (x != y) return worse ? x > y : x < y;
    return std::tie(a.row, a.measure) < std::tie(b.row, b.measure);
  };
  const auto shown = all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size()));
  std::partial_sort(all.begin(), shown, all.end(), before);
  all.erase(shown, all.end());
  return all;
}

double PValue(const Significance& s) {
  return std::isnan(s.p) ? NullP(s.t, s.df, {s.tailScale, s.tailDf}) : s.p;
}

}  // namespace verdict
