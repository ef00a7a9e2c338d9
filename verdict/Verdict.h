// The verdict over a run and its reference: the summary files matched by key
// at each level, every comparable measure judged by the tolerance rules and
// by its noise. The reference is one earlier run, or several earlier nights:
// then each figure is compared with the nights' median. A figure breaks when
// its move is beyond its rule's limit and significant under its noise after
// false-alarm control over all figures judged that night (see Noise.h).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Band.h"
#include "Change.h"
#include "Findings.h"
#include "Level.h"
#include "Run.h"
#include "Tolerance.h"

namespace verdict {

class History;
struct ChangeReport;

enum class RowStatus { kComparable, kNew, kGone };
const char* RowStatusName(RowStatus status);  // "comparable", "new", "gone"

enum class BandState {
  kInside,     // not significant under the noise model: noise
  kOutside,    // significant: the limit gates
  kOff,        // a rule says band=off: the limit gates
  kFewNights,  // no noise to learn (no nights, no pooled spread): the limit gates
};
const char* BandStateName(BandState state);  // "inside", "outside", "off", "too few nights"

// A measure of a comparable row against two or more nights.
// A breach that continues a level that moved on an earlier night: the
// change points of its nights since the reference's start and tonight.
struct ChangeSince {
  int night = 0;   // the first night at the new level (history numbering; nights() is tonight)
  int nights = 0;  // nights at the new level, tonight included
};

struct NightBand {
  SeriesStats stats;  // the nights that have a figure; the reference is the median
  NoiseBand band;     // unless kFewNights: the figures the model calls noise
  BandState state = BandState::kFewNights;
  // With change points: the first night of the reference, the series' last
  // change point (0 when none: every night).
  int from = 0;
  std::optional<ChangeSince> continues;  // for a breach: the change it continues; none when new
};

// Where a figure's noise was learnt: its own series over the nights
// (moderated toward the pooled spread of its level and measure), or, against
// one reference night, the spread of the move across the night's rows.
enum class NoiseSource { kSeries, kRows };

// How unlikely a figure's move is under its noise (see Noise.h).
struct Significance {
  double scale = 0;  // standard deviation of the move on the log (relative) scale; 0: no noise
  double df = 0;     // of Student's t; infinite: the normal
  double t = 0;      // the move in units of `scale`, positive is worse
  // One-sided: the chance of a move at least this bad. NaN where the verdict
  // did not need it (a score far under any bar): PValue gives it.
  double p = 1;
  // The tail of the null the kept nights showed (NullTail in Noise.h): p is
  // never below what it gives; tailDf 0: none fitted.
  double tailScale = 1;
  double tailDf = 0;
  NoiseSource source = NoiseSource::kSeries;
  bool judged = false;       // one of the night's family of gated figures
  bool significant = false;  // kept after false-alarm control over that family
  bool byGroup =
      false;  // so by the test of its group (its test case's steps, its step's test cases)
};
// The figure's p, computed when the verdict left it (NaN).
double PValue(const Significance& s);

// An optional value held apart: 8 bytes where it is absent, as most
// figures' night bands are against one night.
template <typename T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(const Boxed& o) : value_(o.value_ ? std::make_unique<T>(*o.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) value_ = o.value_ ? std::make_unique<T>(*o.value_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }
  void reset() { value_.reset(); }
  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

// One figure's result. Its fields are ordered to pack: a night has a
// record for every figure of every row.
struct MeasureResult {
  size_t measure = 0;  // index into LevelResult::measures
  double reference = 0;
  double current = 0;
  TextCell referenceText;  // for text cells
  TextCell currentText;
  ChangeOutcome outcome;
  double tolerance = 0;
  double floor = 0;
  // A step's total over the run compares the test cases present in both
  // runs; what new test cases add (current run) and gone ones took (the
  // newest night) is shown beside it.
  double newCases = 0, goneCases = 0;
  int ruleLine = 0;
  bool referencePresent = false;
  bool currentPresent = false;
  bool higherIsBetter = false;
  bool bandOn = true;  // the rule lets the noise model judge (not band=off)
  // Against two or more nights, for numeric figures of comparable rows.
  Boxed<NightBand> band;
  // For numeric figures of comparable rows whose noise could be learnt.
  std::optional<Significance> significance;
};

struct RowResult {
  std::vector<std::string> key;
  RowStatus status = RowStatus::kComparable;
  bool keyless = false;
  std::vector<MeasureResult> measures;
  bool breach = false;  // a new or gone row that a rule fails (new=fail, missing=fail)
  int ruleLine = 0;
  int nights = 0;                    // reference nights that have the row
  std::optional<size_t> historyRow;  // the row in Verdict::history, unless new
};

struct GeometricMean {
  std::string measure;
  MeasureKind kind;
  double ratio = 1;  // geometric mean of current / reference
  int rows = 0;      // rows positive in both runs
};

struct LevelResult {
  Level level;
  std::vector<std::string> measures;
  std::vector<RowResult> rows;  // reference order (comparable, gone), then new rows
  int comparable = 0;
  int added = 0;  // new rows
  int gone = 0;
  int keylessCurrent = 0;  // lines without a test-case key, per run
  int keylessReference = 0;
  std::vector<GeometricMean> geometricMeans;
  int breaches = 0;
  // Rows of the newest night (the dashboard: its figures), and how many of
  // them were compared: comparable rows (figures both runs have).
  int referenceRows = 0;
  int compared = 0;
  std::vector<std::optional<size_t>> historyMeasures;  // per measure: its index in the history
};

struct Breach {
  Level level;
  size_t row;
  std::optional<size_t> measure;  // index into RowResult::measures; none for a row breach
};

// The default false-alarm level: the chance that a night of jitter alone
// breaks at all is at most this.
constexpr double kDefaultFalseAlarms = 0.01;

struct Verdict {
  // The reference is the newest night.
  std::string currentDir, referenceDir, baseName, toleranceFile;
  std::array<std::string, kLevelCount> currentFiles, referenceFiles;
  std::vector<ToleranceRule> rules;
  std::array<LevelResult, kLevelCount> levels;
  std::vector<Breach> breaches;
  std::vector<Finding> findings;           // the breaches grouped by cause, worst first
  std::shared_ptr<const History> history;  // the reference nights, oldest first
  double noiseK = kDefaultNoiseK;
  bool changePoints = false;  // judged against the nights since each series' last change point
  double falseAlarms = kDefaultFalseAlarms;  // the level of the false-alarm control
  NoiseSource noiseSource = NoiseSource::kSeries;
  int judged = 0;     // gated figures in the night's family
  double cutoff = 0;  // the p-value that a figure left as noise failed to pass

  // Why the runs could not be judged, or "": a level whose reference has
  // rows (the dashboard: figures) of which the current run has none, or no
  // row compared at any level (empty tables, say). That is no pass: exit 2.
  std::string NothingCompared() const;
  int ExitStatus() const { return !NothingCompared().empty() ? 2 : breaches.empty() ? 0 : 3; }
  const LevelResult& At(Level l) const { return levels[static_cast<int>(l)]; }
  // Two or more reference nights: medians, bands, trends.
  bool Banded() const;
  int Nights() const;
};

class AcceptedChanges;

struct CompareOptions {
  double noiseK = kDefaultNoiseK;  // width of the displayed band of nights' MADs
  double falseAlarms = kDefaultFalseAlarms;
  // Series whose level moved on purpose: judged against their nights since
  // that change only (none since: tonight's figure is shown, not judged).
  const AcceptedChanges* accepted = nullptr;
  // The threads that judge the rows of a large level (the result is the
  // same on any number).
  int threads = 1;
};

// Judges `current` against the nights of `references` (one or more). Rows
// are matched with every night's: a row is comparable when the current run
// and some night have it, gone when only the newest night has it of the two,
// new when no night has it. With one night, its figures are the reference
// and each measure's noise is the spread of its move across the rows; with
// more, the median of the nights that have a figure is, and each series'
// noise is learnt from its nights. The gated figures of all levels are one
// family under Holm's family-wise control at `falseAlarms` (see Noise.h).
// With `changes` (the change points of the nights), each series is judged
// against its nights since its last change point, and a breach says whether
// it continues a change begun on a recent night.
Verdict Compare(const Run& current, std::shared_ptr<const History> references,
                const ToleranceRules& rules, const CompareOptions& options = {},
                const ChangeReport* changes = nullptr);
// Against one reference run.
Verdict Compare(const Run& current, const Run& reference, const ToleranceRules& rules);

// The largest regressions (`worse`) or improvements of a level: gated
// measures of comparable rows (ok or breach), most changed first, at most `n`.
struct RankedChange {
  size_t row;
  size_t measure;  // index into RowResult::measures
};
std::vector<RankedChange> TopChanges(const LevelResult& level, size_t n, bool worse);

}  // namespace verdict
