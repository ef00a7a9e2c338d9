// Findings: the breaches of a verdict grouped by cause, one line each.
//
// A night's breaches are many symptoms of few causes. They are grouped, in
// this order, each breach into exactly one finding:
//   new, gone  a test case (or a row of the step level) that came or went,
//              with its rows;
//   step       a step that moved in most of the test cases that have it, with
//              its total over the run (and the totals of the test cases that
//              moved by it alone);
//   case       a test case whose rows moved together, with the totals of the
//              steps that moved by it alone;
//   row        the measures of one row that moved together (elapsed, CPU
//              and ticks of the same step), or a single measure.
// Dashboard breaches join the strongest finding of the same kind of measure.
// Findings are ranked by score, worst first (see FindingScore).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Level.h"

namespace verdict {

struct Verdict;

enum class FindingKind { kNew, kGone, kStep, kCase, kRow };
const char* FindingKindName(FindingKind kind);  // "new", "gone", "step", "case", "row"

// A measure that moved in a finding: the median change over its breaches.
struct FindingMeasure {
  std::string measure;
  double change = 0;      // median (current - reference) / |reference|; see `fromZero`
  bool fromZero = false;  // every breach of it rose from 0 (no percentage)
  int breaches = 0;
};

struct Finding {
  FindingKind kind = FindingKind::kRow;
  Level level = Level::kCase;  // the level of the rows it counts
  // The key fields that name the group: Category, Type, Name for a step;
  // the test-case key for a test case; the row's whole key for a row.
  std::vector<std::pair<std::string, std::string>> key;
  std::vector<FindingMeasure> measures;  // most breaches first
  int rows = 0;                          // rows of `level` with a breach in it
  int rowsPresent = 0;  // rows of `level` in the group: test cases having the step, ...
  double score = 0;
  std::vector<size_t> breaches;  // indices into Verdict::breaches, in order
  // With change points: the change most of its measure breaches continue,
  // its first night (history numbering) and its nights, tonight included.
  std::optional<std::pair<int, int>> continues;
};

// Groups `v.breaches` into findings, worst first. Every breach is in exactly
// one finding.
std::vector<Finding> BuildFindings(const Verdict& v);

// The score of one breach: its significance, -log10 p capped at 20 (a
// breach without one, such as a new row, counts as the night's bar), times
// the size of its move, |log(current / reference)| capped at log 10 (a rise
// from 0: log 10). A finding's score is the sum over its breaches, so a move
// seen in many rows outranks one noisy draw.
double BreachScore(const Verdict& v, size_t breach);

// One line: "Geometry | Offset | ShellOffset: ELPS(ms) +19.7% median, in
// 183 of 199 test cases".
std::string FindingText(const Finding& f);

}  // namespace verdict
