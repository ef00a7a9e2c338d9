// The verdict over a run and its reference: the summary files matched by key
// at each level, every comparable measure judged by the tolerance rules.
// The reference is one earlier run, or several earlier nights: then each
// figure is compared with the nights' median, and a change inside the
// nights' noise band is noise.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Band.h"
#include "Change.h"
#include "Level.h"
#include "Run.h"
#include "Tolerance.h"

namespace verdict {

class History;
struct ChangeReport;

enum class RowStatus { kComparable, kNew, kGone };
const char* RowStatusName(RowStatus status);  // "comparable", "new", "gone"

enum class BandState {
  kInside,     // inside the band or the nights' range: noise
  kOutside,    // outside both: the limit gates
  kOff,        // a rule says band=off: the limit gates
  kFewNights,  // fewer than kMinBandNights nights have a figure: the limit gates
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
  NoiseBand band;     // unless kFewNights
  BandState state = BandState::kFewNights;
  // With change points: the first night of the reference, the series' last
  // change point (0 when none: every night).
  int from = 0;
  std::optional<ChangeSince> continues;  // for a breach: the change it continues; none when new
};

struct MeasureResult {
  size_t measure = 0;  // index into LevelResult::measures
  bool referencePresent = false;
  bool currentPresent = false;
  double reference = 0;
  double current = 0;
  std::string referenceText;  // for text cells
  std::string currentText;
  ChangeOutcome outcome;
  double tolerance = 0;
  double floor = 0;
  bool higherIsBetter = false;
  int ruleLine = 0;
  // Against two or more nights, for numeric figures of comparable rows.
  std::optional<NightBand> band;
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

struct Verdict {
  // The reference is the newest night.
  std::string currentDir, referenceDir, baseName, toleranceFile;
  std::array<std::string, kLevelCount> currentFiles, referenceFiles;
  std::vector<ToleranceRule> rules;
  std::array<LevelResult, kLevelCount> levels;
  std::vector<Breach> breaches;
  std::shared_ptr<const History> history;  // the reference nights, oldest first
  double noiseK = kDefaultNoiseK;
  bool changePoints = false;  // judged against the nights since each series' last change point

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

// Judges `current` against the nights of `references` (one or more). Rows
// are matched with every night's: a row is comparable when the current run
// and some night have it, gone when only the newest night has it of the two,
// new when no night has it. With one night, its figures are the reference;
// with more, the median of the nights that have a figure is, and the noise
// band of width `noiseK` applies (see Band.h).
// With `changes` (the change points of the nights), each series is judged
// against its nights since its last change point, and a breach says whether
// it continues a change begun on a recent night.
Verdict Compare(const Run& current, std::shared_ptr<const History> references,
                const ToleranceRules& rules, double noiseK = kDefaultNoiseK,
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
