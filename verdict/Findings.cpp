/*
 * Groups the breaches of a verdict into findings, so that one cause is reported once, together
 * with the breaches it explains. BuildFindings runs the passes of Builder in a fixed order: new
 * and gone rows, steps that moved in many test cases, test cases that moved as a whole, single
 * rows, and last the dashboard. The first pass to claim a breach owns it, as recorded in `owner`;
 * only Rows may still move a step total to the row behind it. Summarize derives the rows, changes
 * and score of each finding, and FindingText puts one into words.
 */
#include "Findings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "Verdict.h"

namespace verdict {

const char* FindingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kNew:
      return "new";
    case FindingKind::kGone:
      return "gone";
    case FindingKind::kStep:
      return "step";
    case FindingKind::kCase:
      return "case";
    case FindingKind::kRow:
      return "row";
  }
  return "?";
}

namespace {

// Caps for a single breach: a p-value below 1e-20 counts as 1e-20, and a change by more than a
// factor of ten, up or down, counts as tenfold. One breach thus scores at most 20 * ln 10, about
// 46.
constexpr double kMaxSignificance = 20;  // -log10 p
const double kMaxSize = std::log(10.0);

// The fewest test cases a step must have moved in to be a finding of its own.
constexpr size_t kMinStepCases = 3;

size_t CaseKeys() { return CaseKeyColumns().size(); }

std::vector<std::string> Slice(const std::vector<std::string>& key, size_t from, size_t to) {
  to = std::min(to, key.size());
  from = std::min(from, to);
  return {key.begin() + static_cast<std::ptrdiff_t>(from),
          key.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The test case of a case or casestep row, the step of a step or casestep row.
std::vector<std::string> CaseOf(Level level, const RowResult& row) {
  return level == Level::kCase || level == Level::kCaseStep ? Slice(row.key, 0, CaseKeys())
                                                            : std::vector<std::string>{};
}
// A casestep key is the test case columns followed by the step columns, so its tail equals the
// whole key of the matching step row. The passes rely on this to find a step total from a casestep
// row.
std::vector<std::string> StepOf(Level level, const RowResult& row) {
  if (level == Level::kCaseStep) return Slice(row.key, CaseKeys(), row.key.size());
  if (level == Level::kStep) return row.key;
  return {};
}

std::vector<std::pair<std::string, std::string>> Named(const std::vector<std::string>& columns,
                                                       size_t from,
                                                       const std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::string>> key;
  for (size_t i = 0; i < values.size() && from + i < columns.size(); ++i)
    key.emplace_back(columns[from + i], values[i]);
  return key;
}

// The state the passes share. Findings are referred to by index, since Open can grow the vector
// and would leave references dangling.
struct Builder {
  const Verdict& v;
  // For each breach the index of its finding, or -1 while it is unclaimed.
  std::vector<int> owner;
  std::vector<Finding> findings;
  std::map<int, int> moved_;  // step finding -> test cases where the step moved beyond its limit

  const RowResult& RowOf(size_t b) const {
    return v.At(v.breaches[b].level).rows[v.breaches[b].row];
  }
  Level LevelOf(size_t b) const { return v.breaches[b].level; }

  int Open(FindingKind kind, Level level, std::vector<std::pair<std::string, std::string>> key) {
    Finding f;
    f.kind = kind;
    f.level = level;
    f.key = std::move(key);
    findings.push_back(std::move(f));
    return static_cast<int>(findings.size()) - 1;
  }
  // The first claim stands, so the order of the passes decides between causes. `owner` and the
  // finding's breach list change together here; code that moves a breach must undo both first, as
  // Rows() does.
  void Claim(size_t b, int f) {
    if (owner[b] >= 0) return;
    owner[b] = f;
    findings[static_cast<size_t>(f)].breaches.push_back(b);
  }

  // Test cases and step rows that came or went.
  void NewAndGone() {
    std::map<std::pair<RowStatus, std::vector<std::string>>, int> byCase;
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (v.breaches[b].measure) continue;
      const RowResult& row = RowOf(b);
      const FindingKind kind =
          row.status == RowStatus::kNew ? FindingKind::kNew : FindingKind::kGone;
      const Level level = LevelOf(b);
      if (level != Level::kCase && level != Level::kCaseStep) {
        Claim(b, Open(kind, level, Named(SpecOf(level).keyColumns, 0, row.key)));
        continue;
      }
      const std::vector<std::string> tc = CaseOf(level, row);
      // The placeholder -1 is replaced only when the key is new. A gone test case whose own row
      // and four casestep rows break a rule thus opens one finding with five breaches, not five
      // findings.
      auto [it, added] = byCase.emplace(std::make_pair(row.status, tc), -1);
      if (added) it->second = Open(kind, Level::kCase, Named(CaseKeyColumns(), 0, tc));
      Claim(b, it->second);
    }
    // Such a finding counts every row of its test case that came or went.
    for (const auto& [what, f] : byCase) {
      int rows = 0;
      for (Level level : {Level::kCase, Level::kCaseStep})
        for (const RowResult& row : v.At(level).rows)
          if (row.status == what.first && CaseOf(level, row) == what.second) ++rows;
      findings[static_cast<size_t>(f)].rows = rows;
      findings[static_cast<size_t>(f)].rowsPresent = rows;
    }
  }

  MeasureKind KindOfBreach(size_t b) const {
    return KindOf(v.At(LevelOf(b)).measures[*v.breaches[b].measure]);
  }

  // Steps that moved in most of the test cases that have them: beyond its
  // limit, significant or not, in more than half of the comparable rows of
  // the step, for a measure that breaks in some of them.
  void Steps() {
    const LevelResult& cs = v.At(Level::kCaseStep);
    // Only measures that break somewhere in a step are tallied, so a step without a breach can't
    // become a finding, however many of its rows drifted.
    std::map<std::vector<std::string>, std::set<size_t>> breachedMeasures;
    for (size_t b = 0; b < v.breaches.size(); ++b)
      if (owner[b] < 0 && LevelOf(b) == Level::kCaseStep && v.breaches[b].measure)
        breachedMeasures[StepOf(Level::kCaseStep, RowOf(b))].insert(*v.breaches[b].measure);
    if (breachedMeasures.empty()) return;
    struct Tally {
      int present = 0;
      std::map<size_t, int> moved;  // measure -> rows beyond their limit
      std::set<size_t> movedRows;
    };
    std::map<std::vector<std::string>, Tally> tallies;
    for (size_t r = 0; r < cs.rows.size(); ++r) {
      const RowResult& row = cs.rows[r];
      if (row.status != RowStatus::kComparable) continue;
      const auto it = breachedMeasures.find(StepOf(Level::kCaseStep, row));
      if (it == breachedMeasures.end()) continue;
      Tally& t = tallies[it->first];
      ++t.present;
      for (size_t m : it->second) {
        const MeasureResult& mr = row.measures[m];
        const bool gated =
            mr.outcome.state != MeasureState::kShown && mr.outcome.state != MeasureState::kText;
        // The small margin keeps a move that equals its limit, up to rounding, from counting as
        // beyond it.
        if (gated && mr.outcome.badness > mr.tolerance + 1e-12) {
          ++t.moved[m];
          t.movedRows.insert(r);
        }
      }
    }
    std::map<std::vector<std::string>, std::pair<int, std::set<MeasureKind>>> stepFinding;
    for (const auto& [step, t] : tallies) {
      // A measure qualifies with at least three rows and a strict majority: of 10 rows, 5 are not
      // enough (10 > 10 fails) and 6 are; of 4 rows it takes 3. The kind is recorded, not the
      // measure, so one time measure that qualifies lets the finding claim the step's other time
      // breaches too.
      std::set<MeasureKind> kinds;
      for (const auto& [m, moved] : t.moved)
        if (static_cast<size_t>(moved) >= kMinStepCases && moved * 2 > t.present)
          kinds.insert(KindOf(cs.measures[m]));
      if (kinds.empty()) continue;
      const int f = Open(FindingKind::kStep, Level::kCaseStep,
                         Named(SpecOf(Level::kStep).keyColumns, 0, step));
      findings[static_cast<size_t>(f)].rowsPresent = t.present;
      moved_[f] = static_cast<int>(t.movedRows.size());
      stepFinding[step] = {f, kinds};
    }
    if (stepFinding.empty()) return;
    // The step's rows and its total over the run, for the kinds of measure
    // that moved; then the test-case totals that moved by it alone.
    std::map<std::pair<std::vector<std::string>, MeasureKind>, std::set<int>> caseSteps;
    // Casestep rows and step totals come first. caseSteps notes, per test case and kind, which
    // findings its broken steps went to, with -1 for an unclaimed one; it must be complete before
    // the next loop judges the case totals.
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (owner[b] >= 0 || !v.breaches[b].measure) continue;
      const Level level = LevelOf(b);
      if (level != Level::kCaseStep && level != Level::kStep) continue;
      const auto it = stepFinding.find(StepOf(level, RowOf(b)));
      const MeasureKind kind = KindOfBreach(b);
      const bool claimed = it != stepFinding.end() && it->second.second.count(kind);
      if (claimed) Claim(b, it->second.first);
      if (level == Level::kCaseStep)
        caseSteps[{CaseOf(level, RowOf(b)), kind}].insert(claimed ? it->second.first : -1);
    }
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (owner[b] >= 0 || LevelOf(b) != Level::kCase || !v.breaches[b].measure) continue;
      const auto it = caseSteps.find({CaseOf(Level::kCase, RowOf(b)), KindOfBreach(b)});
      // A case total is claimed only if its broken steps of that kind all went to one finding.
      // With step A in finding 3 and step B unclaimed, the set is {-1, 3} and the total stays for
      // Cases().
      if (it == caseSteps.end() || it->second.size() != 1 || *it->second.begin() < 0) continue;
      Claim(b, *it->second.begin());
    }
  }

  // Test cases whose rows moved together, with the step totals that moved
  // by them alone.
  void Cases() {
    std::map<std::vector<std::string>, std::set<std::pair<Level, size_t>>> rows;
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      const Level level = LevelOf(b);
      if (owner[b] >= 0 || (level != Level::kCase && level != Level::kCaseStep)) continue;
      rows[CaseOf(level, RowOf(b))].insert({level, v.breaches[b].row});
    }
    std::map<std::vector<std::string>, int> caseFinding;
    for (const auto& [tc, moved] : rows) {
      // A single row is left to Rows(). The test case's total counts as a row too, so a total and
      // one broken step are enough for a case finding.
      if (moved.size() < 2) continue;
      const int f = Open(FindingKind::kCase, Level::kCaseStep, Named(CaseKeyColumns(), 0, tc));
      int present = 0;
      for (const RowResult& row : v.At(Level::kCaseStep).rows)
        if (row.status == RowStatus::kComparable && CaseOf(Level::kCaseStep, row) == tc) ++present;
      findings[static_cast<size_t>(f)].rowsPresent = present;
      caseFinding[tc] = f;
    }
    // step and kind of measure -> the case findings that moved it
    std::map<std::pair<std::vector<std::string>, MeasureKind>, std::set<int>> stepCases;
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      const Level level = LevelOf(b);
      if (owner[b] >= 0 || (level != Level::kCase && level != Level::kCaseStep)) continue;
      const auto it = caseFinding.find(CaseOf(level, RowOf(b)));
      if (it == caseFinding.end()) continue;
      Claim(b, it->second);
      if (level == Level::kCaseStep && v.breaches[b].measure)
        stepCases[{StepOf(level, RowOf(b)), KindOfBreach(b)}].insert(it->second);
    }
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (owner[b] >= 0 || LevelOf(b) != Level::kStep || !v.breaches[b].measure) continue;
      const auto it = stepCases.find({StepOf(Level::kStep, RowOf(b)), KindOfBreach(b)});
      // Two case findings in the same step and kind leave the total unclaimed, since neither
      // explains it alone.
      if (it != stepCases.end() && it->second.size() == 1) Claim(b, *it->second.begin());
    }
  }

  // What is left: the measures of one row; a step's total that only one
  // such row of that step moved goes with it.
  void Rows() {
    RowsOfLevel();
    std::map<std::pair<std::vector<std::string>, MeasureKind>, std::set<int>> stepRows;
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (LevelOf(b) != Level::kCaseStep || !v.breaches[b].measure || owner[b] < 0) continue;
      if (findings[static_cast<size_t>(owner[b])].kind != FindingKind::kRow) continue;
      stepRows[{StepOf(Level::kCaseStep, RowOf(b)), KindOfBreach(b)}].insert(owner[b]);
    }
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (LevelOf(b) != Level::kStep || !v.breaches[b].measure) continue;
      const int f = owner[b];
      // Only totals that got a finding of their own are reconsidered. Findings from Steps() have
      // the same kind but the casestep level, so the level check spares them.
      if (f < 0 || findings[static_cast<size_t>(f)].kind != FindingKind::kStep ||
          findings[static_cast<size_t>(f)].level != Level::kStep)
        continue;
      const auto it = stepRows.find({StepOf(Level::kStep, RowOf(b)), KindOfBreach(b)});
      if (it == stepRows.end() || it->second.size() != 1) continue;
      // The total goes with the row; a finding left empty is dropped.
      std::vector<size_t>& from = findings[static_cast<size_t>(f)].breaches;
      from.erase(std::remove(from.begin(), from.end(), b), from.end());
      // Without this reset Claim would see an owner and return, and the breach, already erased
      // from the old list, would be in no finding.
      owner[b] = -1;
      Claim(b, *it->second.begin());
    }
    // Only step findings opened by RowsOfLevel can have been emptied. They lie behind those of
    // Steps(), so erasing them doesn't shift the indices that moved_ uses as keys.
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [](const Finding& x) { return x.breaches.empty(); }),
                   findings.end());
    // Erasing shifted the later findings, so `owner` is rebuilt from the breach lists. Dashboard
    // breaches are in none of them yet and stay at -1 for DashBoard().
    for (size_t b = 0; b < v.breaches.size(); ++b) owner[b] = -1;
    for (size_t f = 0; f < findings.size(); ++f)
      for (size_t b : findings[f].breaches) owner[b] = static_cast<int>(f);
  }

  void RowsOfLevel() {
    std::map<std::pair<Level, size_t>, int> byRow;
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      const Level level = LevelOf(b);
      if (owner[b] >= 0 || level == Level::kDashBoard) continue;
      auto [it, added] = byRow.emplace(std::make_pair(level, v.breaches[b].row), -1);
      if (added) {
        const RowResult& row = RowOf(b);
        it->second = Open(level == Level::kStep ? FindingKind::kStep : FindingKind::kRow, level,
                          Named(SpecOf(level).keyColumns, 0, row.key));
        findings[static_cast<size_t>(it->second)].rowsPresent = 1;
      }
      Claim(b, it->second);
    }
  }

  // The rows, measures and score of each finding.
  void Summarize() {
    // This runs twice, before and after DashBoard(). The score starts again from 0, but measures
    // are appended, so the caller must clear them in between.
    for (Finding& f : findings) {
      // The passes claim in their own order; sorting restores the verdict's order, which settles
      // ties between measures below.
      std::sort(f.breaches.begin(), f.breaches.end());
      std::set<std::pair<Level, size_t>> rows;
      std::map<std::string, std::vector<double>> changes, elsewhere;
      std::vector<std::string> order;
      std::map<std::string, int> counts;
      f.score = 0;
      for (size_t b : f.breaches) {
        f.score += BreachScore(v, b);
        const Breach& br = v.breaches[b];
        if (br.level == f.level) rows.insert({br.level, br.row});
        if (!br.measure) continue;
        const LevelResult& l = v.At(br.level);
        const MeasureResult& m = l.rows[br.row].measures[*br.measure];
        const std::string& name = l.measures[m.measure];
        if (!counts.count(name)) order.push_back(name);
        ++counts[name];
        // The change of the rows the finding counts; totals it moved are
        // consequences, used when it has none of its own level.
        if (m.outcome.change) {
          (br.level == f.level ? changes : elsewhere)[name].push_back(*m.outcome.change);
        }
      }
      if (f.kind != FindingKind::kNew && f.kind != FindingKind::kGone)
        f.rows = static_cast<int>(rows.size());
      if (f.kind == FindingKind::kRow || (f.kind == FindingKind::kStep && f.level == Level::kStep))
        f.rows = 1;
      // A step everywhere counts the test cases it moved in, not only those that broke.
      if (const auto it = moved_.find(static_cast<int>(&f - findings.data())); it != moved_.end())
        f.rows = std::max(f.rows, it->second);
      f.rowsPresent = std::max(f.rowsPresent, f.rows);
      std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return counts[a] > counts[b];
      });
      for (const std::string& name : order) {
        FindingMeasure fm;
        fm.measure = name;
        fm.breaches = counts[name];
        std::vector<double>& c = changes[name];
        if (c.empty()) c = elsewhere[name];
        // A step or a test case that moved as a whole: the median over all its
        // comparable rows, not over the ones that broke, which lean high.
        if (f.kind == FindingKind::kCase ||
            (f.kind == FindingKind::kStep && f.level == Level::kCaseStep)) {
          const LevelResult& cs = v.At(Level::kCaseStep);
          // The name may come from a total of another level. If casestep rows have no such
          // measure, the changes of the broken rows stand.
          const auto at = std::find(cs.measures.begin(), cs.measures.end(), name);
          std::vector<std::string> group;
          for (const auto& kv : f.key) group.push_back(kv.second);
          if (at != cs.measures.end()) {
            std::vector<double> all;
            for (const RowResult& row : cs.rows) {
              if (row.status != RowStatus::kComparable) continue;
              if ((f.kind == FindingKind::kStep ? StepOf(Level::kCaseStep, row)
                                                : CaseOf(Level::kCaseStep, row)) != group)
                continue;
              const MeasureResult& m = row.measures[static_cast<size_t>(at - cs.measures.begin())];
              if (m.outcome.change && m.outcome.state != MeasureState::kText)
                all.push_back(*m.outcome.change);
            }
            if (!all.empty()) c = std::move(all);
          }
        }
        // No row had a change to give, as when a figure rises from 0, so there is no percentage to
        // show.
        if (c.empty()) {
          fm.fromZero = true;
        } else {
          // nth_element puts the middle value in place with nothing larger before it. For an even
          // count the lower middle is the largest of that front part: for 0.1, 0.2, 0.3 and 0.4,
          // mid is 2 and the median is (0.3 + 0.2) / 2 = 0.25.
          const size_t mid = c.size() / 2;
          std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(mid), c.end());
          fm.change = c[mid];
          if (c.size() % 2 == 0)
            fm.change = (fm.change + *std::max_element(
                                         c.begin(), c.begin() + static_cast<std::ptrdiff_t>(mid))) /
                        2;
        }
        f.measures.push_back(std::move(fm));
      }
    }
  }

  // Dashboard breaches join the strongest finding with a measure of their kind.
  void DashBoard() {
    // Only dashboard breaches are still unclaimed here. The match reads the measures and scores of
    // the first Summarize, which stay fixed during the loop, so the order of the breaches doesn't
    // affect the choice.
    for (size_t b = 0; b < v.breaches.size(); ++b) {
      if (owner[b] >= 0) continue;
      const LevelResult& l = v.At(LevelOf(b));
      const MeasureKind kind =
          v.breaches[b].measure ? KindOf(l.measures[*v.breaches[b].measure]) : MeasureKind::kCount;
      int best = -1;
      for (size_t f = 0; f < findings.size(); ++f) {
        bool same = false;
        for (const FindingMeasure& m : findings[f].measures)
          same = same || KindOf(m.measure) == kind;
        if (same && (best < 0 || findings[f].score > findings[static_cast<size_t>(best)].score))
          best = static_cast<int>(f);
      }
      if (best < 0) {
        // A finding opened here has no measures yet, so a later dashboard breach can't join it and
        // opens its own.
        best = Open(FindingKind::kRow, Level::kDashBoard, {});
        findings[static_cast<size_t>(best)].rows = 1;
        findings[static_cast<size_t>(best)].rowsPresent = 1;
      }
      Claim(b, best);
    }
  }
};

std::string Percent(double change) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%+.1f%%", change * 100);
  return buf;
}

}  // namespace

// The score is significance times size: p = 0.001 and a doubled figure give 3 * ln 2, about 2.08.
double BreachScore(const Verdict& v, size_t breach) {
  const Breach& b = v.breaches[breach];
  // The significance used where no p-value was judged is that of the cutoff itself: 0.01 gives 2,
  // which is also the value without a cutoff.
  const double bar = v.cutoff > 0 ? -std::log10(v.cutoff) : 2;
  // A new or gone row has no change to measure and counts like a doubling right at the cutoff,
  // about 1.39 for 0.01.
  if (!b.measure) return std::min(bar, kMaxSignificance) * std::log(2.0);
  const MeasureResult& m = v.At(b.level).rows[b.row].measures[*b.measure];
  double significance = bar;
  if (m.significance && m.significance->judged) {
    const double p = PValue(*m.significance);
    // The logarithm of 0 is infinite, so a p-value of 0 takes the cap.
    significance = p > 0 ? -std::log10(p) : kMaxSignificance;
  }
  significance = std::min(std::max(significance, 0.0), kMaxSignificance);
  double size = kMaxSize;
  if (m.outcome.change) {
    // The logarithm rates both directions alike: twice and half as much both give ln 2. A ratio of
    // 0 or less has no logarithm and takes the cap.
    const double ratio = 1 + *m.outcome.change;
    size = ratio > 0 ? std::min(std::fabs(std::log(ratio)), kMaxSize) : kMaxSize;
  }
  return significance * size;
}

// The order of the calls matters. NewAndGone takes the breaches without a measure, wide causes
// come before narrow ones so that a row can't take what a step or test case explains, and
// DashBoard needs findings that are already summarized.
std::vector<Finding> BuildFindings(const Verdict& v) {
  Builder b{v, std::vector<int>(v.breaches.size(), -1), {}, {}};
  b.NewAndGone();
  b.Steps();
  b.Cases();
  b.Rows();
  b.Summarize();
  b.DashBoard();
  // A dashboard breach adds to the score and measures of the finding it joined.
  for (Finding& f : b.findings) f.measures.clear();
  // This must come before the sort, because Summarize looks up a step's moved test cases by the
  // finding's position in the vector.
  b.Summarize();
  std::vector<Finding> out = std::move(b.findings);
  std::stable_sort(out.begin(), out.end(),
                   [](const Finding& a, const Finding& c) { return a.score > c.score; });
  return out;
}

std::string FindingText(const Finding& f) {
  std::string key;
  auto join = [&](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < f.key.size(); ++i)
      out += (out.empty() ? "" : " | ") + f.key[i].second;
    return out;
  };
  key = join(0, f.key.size());
  if (f.level == Level::kCaseStep && f.kind == FindingKind::kRow)  // the step first, as in reports
    key = join(CaseKeys(), f.key.size()) + " @ " + join(0, CaseKeys());
  if (f.key.empty()) key = "dashboard";
  if (f.kind == FindingKind::kNew || f.kind == FindingKind::kGone) {
    const char* what = f.kind == FindingKind::kNew ? "new" : "gone";
    if (f.level != Level::kCase)
      return std::string(what) + " " + SpecOf(f.level).name + " row " + key;
    return std::string(what) + " test case " + key + ", with its " + std::to_string(f.rows) +
           (f.rows == 1 ? " row" : " rows");
  }
  std::string text = key + ": ";
  const size_t shown = std::min<size_t>(f.measures.size(), 4);
  for (size_t i = 0; i < shown; ++i) {
    const FindingMeasure& m = f.measures[i];
    text += (i ? ", " : "") + m.measure + " " +
            (m.fromZero ? std::string("from 0") : Percent(m.change));
  }
  if (f.measures.size() > shown)
    text += " and " + std::to_string(f.measures.size() - shown) + " more";
  // For a step the two numbers count test cases, for the case finding below they count steps. A
  // line can read "Load: Elapsed_ms +12.0% median, in 12 of 15 test cases".
  if (f.kind == FindingKind::kStep && f.level == Level::kCaseStep)
    return text + " median, in " + std::to_string(f.rows) + " of " + std::to_string(f.rowsPresent) +
           " test cases";
  if (f.kind == FindingKind::kCase)
    return text + " median, in " + std::to_string(f.rows) + " of " + std::to_string(f.rowsPresent) +
           " steps";
  if (f.kind == FindingKind::kStep) return "step total " + text;
  return std::string(SpecOf(f.level).name) + " " + text;
}

}  // namespace verdict
