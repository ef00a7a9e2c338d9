#include "Changes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "Accept.h"
#include "Change.h"
#include "FirstFailure.h"
#include "Run.h"

namespace verdict {

namespace {

constexpr size_t kRowsPerTask = 512;

struct Task {
  Level level;
  size_t begin, end;  // rows
};

// The change points of the series of rows [begin, end) of one level.
void DetectRows(const History& h, const ToleranceRules& rules, const AcceptedChanges* accepted,
                const Task& task, ChangePointDetector* detector, std::vector<SeriesPoint>* out,
                size_t* series) {
  const LevelSpec& spec = SpecOf(task.level);
  const std::vector<std::string>& measures = h.Measures(task.level);
  const std::vector<HistoryRow>& rows = h.Rows(task.level);
  std::vector<double> values;
  std::vector<int> nights;
  std::vector<SeriesChange> found;
  const int minimum = detector->settings().minSegment * 2;
  for (size_t r = task.begin; r < task.end; ++r) {
    if (rows[r].nights < minimum) continue;
    for (size_t m = 0; m < measures.size(); ++m) {
      const Settings s = rules.Resolve(spec, rows[r].key, measures[m]);
      if (!IsGated(s, KindOf(measures[m]))) continue;
      values.clear();
      nights.clear();
      for (int n = 0; n < h.nights(); ++n) {
        const NightFigure f = h.Figure(task.level, r, m, n);
        if (f.kind != NightFigure::Kind::kNumber) continue;
        values.push_back(f.value);
        nights.push_back(n);
      }
      if (static_cast<int>(values.size()) < minimum) continue;
      ++*series;
      found.clear();
      detector->Detect(values, {s.tolerance, s.floor}, &found);
      // The night an accepted change puts this series' new level at, if any.
      std::optional<int> acceptedNight;
      if (accepted && !found.empty())
        if (const auto since = accepted->Since(spec, rows[r].key, measures[m]))
          acceptedNight = FirstNightSince(h, *since);
      for (const SeriesChange& c : found) {
        const int night = nights[c.index];
        if (acceptedNight && c.kind == ChangeKind::kChange && std::abs(night - *acceptedNight) <= 1)
          continue;
        out->push_back({task.level, r, m, night, c});
      }
    }
  }
}

double MedianOf(std::vector<double>* v) {
  if (v->empty()) return 0;
  const size_t mid = v->size() / 2;
  std::nth_element(v->begin(), v->begin() + mid, v->end());
  double m = (*v)[mid];
  if (v->size() % 2 == 0) m = (m + *std::max_element(v->begin(), v->begin() + mid)) / 2;
  return m;
}

std::string Join(const std::vector<std::string>& key, size_t begin, size_t end) {
  std::string s;
  for (size_t i = begin; i < end && i < key.size(); ++i) {
    if (i > begin) s += '\x1f';
    s += key[i];
  }
  return s;
}

// The night on which most distinct rows of `members` moved.
int ModeNight(const ChangeReport& r, const std::vector<size_t>& members, int nights) {
  std::vector<int> count(static_cast<size_t>(nights) + 2, 0);
  std::vector<std::pair<int, size_t>> seen;  // night, row: each counted once
  for (size_t i : members) seen.emplace_back(r.points[i].night, r.points[i].row);
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (const auto& [night, row] : seen) ++count[static_cast<size_t>(night) + 1];
  // The night most rows moved on; of nights as many, the one with most
  // rows moved next to it.
  int best = -1, bestCount = 0, bestAround = 0;
  for (int n = 0; n < nights; ++n) {
    const int c = count[n + 1], around = count[n] + count[n + 2];  // nights n - 1 .. n + 1
    if (c > bestCount || (c == bestCount && c > 0 && around > bestAround)) {
      bestCount = c;
      bestAround = around;
      best = n;
    }
  }
  return best;
}

class Grouper {
 public:
  explicit Grouper(ChangeReport* report)
      : r_(*report),
        h_(*report->history),
        minSegment_(report->settings.minSegment),
        claimed_(report->points.size(), false) {}

  void Run() {
    Steps();
    Consequences();
    Cases();
    RowsOf(Level::kStep);
    RowsOf(Level::kDashBoard);
    RowsOf(Level::kCaseStep);  // none left: every one belongs to its test case
    std::stable_sort(r_.groups.begin(), r_.groups.end(),
                     [](const ChangeGroup& a, const ChangeGroup& b) {
                       if (a.night != b.night) return a.night > b.night;
                       if (a.kind != b.kind) return a.kind == ChangeKind::kChange;
                       if (a.rows != b.rows) return a.rows > b.rows;
                       return std::fabs(a.change) > std::fabs(b.change);
                     });
  }

 private:
  static constexpr int kCaseColumns = 4;  // of a step within a test case: then the step's 3

  // One step that moved in most test cases that have it, on one night (give
  // or take one), in one direction: one change.
  void Steps() {
    const std::vector<HistoryRow>& rows = h_.Rows(Level::kCaseStep);
    std::map<std::string, std::vector<size_t>> rowsOfStep;
    for (size_t row = 0; row < rows.size(); ++row)
      rowsOfStep[Join(rows[row].key, kCaseColumns, rows[row].key.size())].push_back(row);
    std::map<std::tuple<std::string, int, bool>, std::vector<size_t>> buckets;
    for (size_t i = 0; i < r_.points.size(); ++i) {
      const SeriesPoint& p = r_.points[i];
      if (p.level != Level::kCaseStep) continue;
      const std::vector<std::string>& key = rows[p.row].key;
      buckets[{Join(key, kCaseColumns, key.size()), static_cast<int>(p.change.kind),
               p.change.change > 0}]
          .push_back(i);
    }
    for (auto& [bucketKey, members] : buckets) {
      const std::string& step = std::get<0>(bucketKey);
      std::vector<size_t> open, group;
      int night = 0;
      while (NextGroup(members, &open, &night, &group)) {
        std::vector<size_t> cases;
        for (size_t i : group) cases.push_back(r_.points[i].row);
        std::sort(cases.begin(), cases.end());
        cases.erase(std::unique(cases.begin(), cases.end()), cases.end());
        int present = 0;
        for (size_t row : rowsOfStep[step]) present += h_.Has(Level::kCaseStep, row, night);
        const int core = static_cast<int>(cases.size());
        if (core < 3 || 2 * core <= present) break;
        // In noisy test cases the same change is placed a few nights off (up
        // to twice the minimum segment)
        // (a series with a point of its own in the group has another change).
        std::vector<std::pair<size_t, size_t>> series;
        for (size_t i : group) series.emplace_back(r_.points[i].row, r_.points[i].measure);
        std::sort(series.begin(), series.end());
        for (size_t i : open) {
          const int off = std::abs(r_.points[i].night - night);
          if (off <= 1 || off > 2 * minSegment_ ||
              std::binary_search(series.begin(), series.end(),
                                 std::pair(r_.points[i].row, r_.points[i].measure)))
            continue;
          group.push_back(i);
          cases.push_back(r_.points[i].row);
        }
        std::sort(cases.begin(), cases.end());
        cases.erase(std::unique(cases.begin(), cases.end()), cases.end());
        const int moved = static_cast<int>(cases.size());
        ChangeGroup& g = Add(group, night, ChangeScope::kStep, Level::kCaseStep);
        const std::vector<std::string>& key = rows[r_.points[group[0]].row].key;
        const std::vector<std::string>& columns = SpecOf(Level::kCaseStep).keyColumns;
        for (size_t c = kCaseColumns; c < columns.size(); ++c)
          g.key.emplace_back(columns[c], key[c]);
        g.rows = moved;
        g.rowsPresent = present;
        StepGroup sg{r_.groups.size() - 1, step, std::get<2>(bucketKey), {}};
        for (size_t row : cases) sg.cases.insert(Join(rows[row].key, 0, kCaseColumns));
        stepGroups_.push_back(std::move(sg));
      }
    }
  }

  // What is left of a test case's own row and its steps, night by night.
  void Cases() {
    const std::vector<HistoryRow>& steps = h_.Rows(Level::kCaseStep);
    const std::vector<HistoryRow>& cases = h_.Rows(Level::kCase);
    std::unordered_map<std::string, std::vector<size_t>> stepsOfCase;
    for (size_t row = 0; row < steps.size(); ++row)
      stepsOfCase[Join(steps[row].key, 0, kCaseColumns)].push_back(row);
    std::map<std::pair<std::string, int>, std::vector<size_t>> buckets;
    for (size_t i = 0; i < r_.points.size(); ++i) {
      const SeriesPoint& p = r_.points[i];
      if (claimed_[i] || (p.level != Level::kCase && p.level != Level::kCaseStep)) continue;
      const std::vector<std::string>& key = (p.level == Level::kCase ? cases : steps)[p.row].key;
      buckets[{Join(key, 0, kCaseColumns), static_cast<int>(p.change.kind)}].push_back(i);
    }
    for (auto& [bucketKey, members] : buckets) {
      std::vector<size_t> open, group;
      int night = 0;
      while (NextGroup(members, &open, &night, &group)) {
        std::vector<std::pair<Level, size_t>> moved;
        for (size_t i : group) moved.emplace_back(r_.points[i].level, r_.points[i].row);
        std::sort(moved.begin(), moved.end());
        moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
        if (moved.size() > 1) {  // a test case's change, placed a few nights off in some rows
          for (size_t i : open) {
            const int off = std::abs(r_.points[i].night - night);
            if (off <= 1 || off > 2 * minSegment_) continue;
            group.push_back(i);
            moved.emplace_back(r_.points[i].level, r_.points[i].row);
          }
          std::sort(moved.begin(), moved.end());
          moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
        }
        const SeriesPoint& first = r_.points[group[0]];
        if (moved.size() == 1) {
          ChangeGroup& g = Add(group, night, ChangeScope::kRow, first.level);
          RowKey(first.level, first.row, &g);
          g.rows = g.rowsPresent = 1;
          continue;
        }
        ChangeGroup& g = Add(group, night, ChangeScope::kCase, Level::kCase);
        const std::vector<std::string>& key =
            (first.level == Level::kCase ? cases : steps)[first.row].key;
        for (int c = 0; c < kCaseColumns; ++c) g.key.emplace_back(CaseKeyColumns()[c], key[c]);
        int present = 0;
        if (const auto row =
                h_.FindRow(Level::kCase, JoinKey({key.begin(), key.begin() + kCaseColumns})))
          present += h_.Has(Level::kCase, *row, night);
        for (size_t row : stepsOfCase[bucketKey.first])
          present += h_.Has(Level::kCaseStep, row, night);
        g.rows = static_cast<int>(moved.size());
        g.rowsPresent = std::max(present, g.rows);
      }
    }
  }

  // What a step's change moves besides the step in each test case: the step
  // over the run, the test cases' own rows, the dashboard, on the same night
  // give or take one, in the same direction, joins that change; a test case
  // whose other steps moved too is a change of its own.
  void Consequences() {
    std::unordered_map<std::string, std::vector<int>> ownMoves;  // test case -> nights
    for (size_t i = 0; i < r_.points.size(); ++i) {
      const SeriesPoint& p = r_.points[i];
      if (!claimed_[i] && p.level == Level::kCaseStep)
        ownMoves[Join(h_.Rows(p.level)[p.row].key, 0, kCaseColumns)].push_back(p.night);
    }
    for (size_t i = 0; i < r_.points.size(); ++i) {
      const SeriesPoint& p = r_.points[i];
      if (claimed_[i] || p.level == Level::kCaseStep) continue;
      const std::vector<std::string>& key = h_.Rows(p.level)[p.row].key;
      const std::string joined = Join(key, 0, key.size());
      for (const StepGroup& sg : stepGroups_) {
        ChangeGroup& g = r_.groups[sg.group];
        if (g.kind != p.change.kind || sg.up != (p.change.change > 0) ||
            std::abs(g.night - p.night) > 1)
          continue;
        if (p.level == Level::kStep && joined != sg.step) continue;
        if (p.level == Level::kCase) {
          if (!sg.cases.count(joined)) continue;
          const auto own = ownMoves.find(joined);
          if (own != ownMoves.end() &&
              std::any_of(own->second.begin(), own->second.end(),
                          [&](int n) { return std::abs(n - p.night) <= 1; }))
            continue;
        }
        claimed_[i] = true;
        g.points.push_back(i);
        break;
      }
    }
  }

  // The rows of a level left, each on its own.
  void RowsOf(Level level) {
    std::map<std::pair<size_t, int>, std::vector<size_t>> buckets;
    for (size_t i = 0; i < r_.points.size(); ++i)
      if (!claimed_[i] && r_.points[i].level == level)
        buckets[{r_.points[i].row, static_cast<int>(r_.points[i].change.kind)}].push_back(i);
    for (auto& [bucketKey, members] : buckets) {
      std::vector<size_t> open, group;
      int night = 0;
      while (NextGroup(members, &open, &night, &group)) {
        if (level == Level::kStep && JoinCase(group, night)) continue;
        ChangeGroup& g = Add(group, night, ChangeScope::kRow, level);
        RowKey(level, bucketKey.first, &g);
        g.rows = g.rowsPresent = 1;
      }
    }
  }

  // The points of `members` not yet claimed (`open`), the night most of
  // their rows moved on and those of them within a night of it (`group`):
  // the next group to place. False once all are claimed; each round claims
  // points or leaves the loop.
  bool NextGroup(const std::vector<size_t>& members, std::vector<size_t>* open, int* night,
                 std::vector<size_t>* group) const {
    open->clear();
    for (size_t i : members)
      if (!claimed_[i]) open->push_back(i);
    if (open->empty()) return false;
    *night = ModeNight(r_, *open, h_.nights());
    group->clear();
    for (size_t i : *open)
      if (std::abs(r_.points[i].night - *night) <= 1) group->push_back(i);
    return true;
  }

  // A step over the run that moved because the step moved in one test case
  // joins that test case's change.
  bool JoinCase(const std::vector<size_t>& group, int night) {
    const SeriesPoint& p = r_.points[group[0]];
    const std::vector<std::string>& step = h_.Rows(Level::kStep)[p.row].key;
    const std::vector<HistoryRow>& rows = h_.Rows(Level::kCaseStep);
    for (ChangeGroup& g : r_.groups) {
      if (g.kind != p.change.kind || std::abs(g.night - night) > 1 || g.scope == ChangeScope::kStep)
        continue;
      for (size_t i : g.points) {
        const SeriesPoint& q = r_.points[i];
        if (q.level != Level::kCaseStep || (q.change.change > 0) != (p.change.change > 0)) continue;
        const std::vector<std::string>& key = rows[q.row].key;
        if (key.size() != kCaseColumns + step.size() ||
            !std::equal(step.begin(), step.end(), key.begin() + kCaseColumns))
          continue;
        for (size_t j : group) claimed_[j] = true;
        g.points.insert(g.points.end(), group.begin(), group.end());
        return true;
      }
    }
    return false;
  }

  static std::string Join(const std::vector<std::string>& key, size_t begin, size_t end) {
    return verdict::Join(key, begin, end);
  }

  void RowKey(Level level, size_t row, ChangeGroup* g) {
    const std::vector<std::string>& columns = SpecOf(level).keyColumns;
    const std::vector<std::string>& key = h_.Rows(level)[row].key;
    for (size_t c = 0; c < columns.size() && c < key.size(); ++c)
      g->key.emplace_back(columns[c], key[c]);
  }

  ChangeGroup& Add(const std::vector<size_t>& members, int night, ChangeScope scope, Level level) {
    for (size_t i : members) claimed_[i] = true;
    ChangeGroup& g = r_.groups.emplace_back();
    g.kind = r_.points[members[0]].change.kind;
    g.scope = scope;
    g.level = level;
    g.night = night;
    g.nightsSince = h_.nights() - night;
    g.points = members;
    return g;
  }

  ChangeReport& r_;
  const History& h_;
  int minSegment_;
  std::vector<bool> claimed_;
  struct StepGroup {
    size_t group;
    std::string step;  // the step's joined key
    bool up;
    std::set<std::string> cases;  // joined keys of the test cases it moved in
  };
  std::vector<StepGroup> stepGroups_;
};

// The measures of a group and its figures, from its points.
void Summarize(const ChangeReport& r, ChangeGroup* g) {
  std::map<std::string, std::vector<size_t>> byMeasure;
  std::vector<double> ps;
  for (size_t i : g->points) {
    const SeriesPoint& p = r.points[i];
    byMeasure[r.history->Measures(p.level)[p.measure]].push_back(i);
    ps.push_back(p.change.p);
  }
  std::vector<double> v;
  for (const auto& [name, members] : byMeasure) {
    MeasureMove mm;
    mm.measure = name;
    // The step over the run joined to a step's change is not a row of it.
    std::vector<std::pair<Level, size_t>> rows;
    for (size_t i : members) {
      if (g->scope == ChangeScope::kStep && r.points[i].level == Level::kStep) continue;
      rows.emplace_back(r.points[i].level, r.points[i].row);
    }
    std::sort(rows.begin(), rows.end());
    mm.rows = static_cast<int>(std::unique(rows.begin(), rows.end()) - rows.begin());
    auto median = [&, &members = members](auto field) {  // clang captures no binding itself
      v.clear();
      for (size_t i : members) v.push_back(field(r.points[i].change));
      return MedianOf(&v);
    };
    mm.change = median([](const SeriesChange& c) { return c.change; });
    mm.before = median([](const SeriesChange& c) { return c.before; });
    mm.after = median([](const SeriesChange& c) { return c.after; });
    g->measures.push_back(mm);
  }
  std::stable_sort(g->measures.begin(), g->measures.end(),
                   [](const MeasureMove& a, const MeasureMove& b) {
                     if (a.rows != b.rows) return a.rows > b.rows;
                     return std::fabs(a.change) > std::fabs(b.change);
                   });
  const MeasureMove& lead = g->measures.front();
  g->before = lead.before;
  g->after = lead.after;
  g->change = lead.change;
  g->p = MedianOf(&ps);
}

}  // namespace

int ChangeReport::LastChange(Level level, size_t row, size_t measure) const {
  auto order = [](const SeriesPoint& p) { return std::tuple(p.level, p.row, p.measure); };
  auto it = std::upper_bound(points.begin(), points.end(), std::tuple(level, row, measure),
                             [&](const auto& k, const SeriesPoint& p) { return k < order(p); });
  while (it != points.begin()) {
    --it;
    if (order(*it) != std::tuple(level, row, measure)) break;
    if (it->change.kind == ChangeKind::kChange) return it->night;
  }
  return -1;
}

size_t ChangeReport::Count(ChangeKind kind) const {
  return static_cast<size_t>(std::count_if(groups.begin(), groups.end(),
                                           [&](const ChangeGroup& g) { return g.kind == kind; }));
}

void GroupChanges(ChangeReport* report) {
  report->groups.clear();
  Grouper(report).Run();
  for (ChangeGroup& g : report->groups) Summarize(*report, &g);
}

ChangeReport FindChanges(std::shared_ptr<const History> history, const ToleranceRules& rules,
                         const ChangeOptions& options) {
  ChangeReport report;
  report.history = std::move(history);
  const History& h = *report.history;
  ChangePointDetector probe(options.detector);
  report.settings = probe.settings();
  std::vector<Task> tasks;
  for (const LevelSpec& spec : Levels()) {
    const size_t rows = h.Rows(spec.level).size();
    for (size_t b = 0; b < rows; b += kRowsPerTask)
      tasks.push_back({spec.level, b, std::min(rows, b + kRowsPerTask)});
  }
  std::vector<std::vector<SeriesPoint>> found(tasks.size());
  std::vector<size_t> series(tasks.size(), 0);
  std::atomic<size_t> next{0};
  // The first thing a thread threw (out of memory), thrown again here.
  FirstFailure<std::exception_ptr> thrown;
  auto work = [&] {
    try {
      ChangePointDetector detector(options.detector);
      for (size_t t; (t = next.fetch_add(1)) < tasks.size();)
        DetectRows(h, rules, options.accepted, tasks[t], &detector, &found[t], &series[t]);
    } catch (...) {
      next = tasks.size();  // the others stop too
      thrown.Keep(std::current_exception());
    }
  };
  const int threads =
      std::clamp(options.threads, 1, static_cast<int>(std::max<size_t>(1, tasks.size())));
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<size_t>(threads));
  } catch (const std::bad_alloc&) {
  }
  for (int i = 1; i < threads && pool.size() < pool.capacity(); ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::exception&) {
      break;  // fewer threads (none could start, or no memory): the rest is done by those started
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  if (const std::exception_ptr first = thrown.Get()) std::rethrow_exception(first);
  // In task order, that is by level and row: the same on every run.
  for (size_t t = 0; t < tasks.size(); ++t) {
    report.series += series[t];
    report.points.insert(report.points.end(), found[t].begin(), found[t].end());
  }
  GroupChanges(&report);
  return report;
}

}  // namespace verdict
