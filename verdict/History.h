// The reference nights of a verdict, held compact: for each level, every row
// met in any night and each night's figure of each of its measures. A night's
// run is read, added, and can then be let go. A view of the oldest nights
// (OldestNights) reads the same figures in place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Level.h"
#include "Run.h"

namespace verdict {

struct NightFigure {
  enum class Kind { kAbsent, kNumber, kText };
  Kind kind = Kind::kAbsent;
  double value = 0;                   // for kNumber (a ratio's value)
  const std::string* text = nullptr;  // for kText
};

struct HistoryRow {
  std::vector<std::string> key;
  bool keyless = false;
  bool inNewest = false;  // met in the newest night
  int nights = 0;         // nights that have the row
};

class History {
 public:
  // Adds a night older than those already held: nights go in newest first,
  // so that rows and measures keep the newest night's order, then the order
  // in which older nights add to them.
  void AddOlderNight(Run&& night);  // takes the night's keys and texts
  void AddOlderNight(const Run& night);
  // The same from a night read for a history (LoadNight): its rows are
  // looked up once each, and the history's own rows alone hold keys.
  void AddOlderNight(const NightRun& night);
  // The history of the oldest `count` nights of `all` alone, the same as one
  // their runs were added to (rows and measures in that order): what a
  // verdict of the night after them judged against. It reads the nights'
  // figures where `all` holds them, copying none (its own are its rows and
  // measures, and their places in `all`), and keeps `all` alive; `all` must
  // take no more nights while it is in use. It takes no nights itself.
  static std::shared_ptr<const History> OldestNights(std::shared_ptr<const History> all, int count);

  int nights() const { return base_ ? count_ : static_cast<int>(nights_.size()); }
  // Nights are numbered oldest first: 0 is the oldest, nights() - 1 the newest.
  const std::string& Dir(int night) const { return At(night).dir; }
  const std::array<std::string, kLevelCount>& Files(int night) const { return At(night).files; }

  // Every night's measures and rows of a level.
  const std::vector<std::string>& Measures(Level level) const { return Of(level).measures; }
  const std::vector<HistoryRow>& Rows(Level level) const { return Of(level).rows; }
  // The row with this JoinKey, if any night has it.
  std::optional<size_t> FindRow(Level level, const std::string& joinedKey) const;
  // Step lines without a test-case key in one night.
  int KeylessLines(Level level, int night) const;

  NightFigure Figure(Level level, size_t row, size_t measure, int night) const;
  // Whether the night has the row.
  bool Has(Level level, size_t row, int night) const;
  // The numeric figures of a row and measure, oldest night first, from
  // night `from` on; nights without the row, or whose cell is empty or
  // text, are left out.
  void Series(Level level, size_t row, size_t measure, std::vector<double>* values,
              int from = 0) const;
  // The cell of the newest night that has the row; absent when none has it.
  NightFigure NewestFigure(Level level, size_t row, size_t measure) const;

 private:
  // One level of one night: its figures as a matrix of its own rows and
  // measures; `number` marks the cells that hold one.
  struct NightLevel {
    std::vector<int32_t> rowAt;      // history row -> row of `values`, -1 when absent
    std::vector<int32_t> measureAt;  // history measure -> column of `values`, -1 when absent
    size_t columns = 0;
    std::vector<double> values;
    std::vector<bool> number;
    std::unordered_map<size_t, std::string> texts;  // row * columns + column -> text cell
    int keylessLines = 0;
  };
  struct Night {
    std::string dir;
    std::array<std::string, kLevelCount> files;
    std::array<NightLevel, kLevelCount> levels;
  };
  struct LevelRows {
    std::vector<std::string> measures;
    std::unordered_map<std::string, size_t> measureIndex;  // name -> its place in `measures`
    std::vector<HistoryRow> rows;
    KeyIndex index;
  };
  // A view's rows and measures -> those of its base, and back.
  struct BasePlaces {
    std::vector<uint32_t> row, measure;
    std::vector<int32_t> rowOfBase;  // -1: a row the view's nights lack
  };

  // Maps a night's measures (its columns, in order) into the level's,
  // adding those the level lacks.
  static void MapMeasures(const std::vector<std::string>& measures, LevelRows* all,
                          NightLevel* night);
  // A night's figure, by the rows and measures of the history that holds it.
  static NightFigure FigureIn(const NightLevel& nl, size_t row, size_t measure);

  // Nights are held by the base of a view: its night N is the base's night N.
  const Night& At(int night) const {
    const std::vector<Night>& held = base_ ? base_->nights_ : nights_;
    return held[held.size() - 1 - static_cast<size_t>(night)];
  }
  const LevelRows& Of(Level level) const { return levels_[static_cast<int>(level)]; }
  // A row and a measure of this history as the base's (the same without
  // one); past the view's own, one no night has.
  size_t BaseRow(Level level, size_t row) const {
    return base_ ? Place(view_[static_cast<int>(level)].row, row) : row;
  }
  size_t BaseMeasure(Level level, size_t measure) const {
    return base_ ? Place(view_[static_cast<int>(level)].measure, measure) : measure;
  }
  static size_t Place(const std::vector<uint32_t>& places, size_t i) {
    return i < places.size() ? places[i] : SIZE_MAX;
  }

  std::array<LevelRows, kLevelCount> levels_;
  std::vector<Night> nights_;  // newest first; empty in a view
  // A view: the history that holds its nights, how many of them (the
  // oldest), and its rows' and measures' places there.
  std::shared_ptr<const History> base_;
  int count_ = 0;
  std::array<BasePlaces, kLevelCount> view_;
};

// The earlier runs kept in `dir`: its sub-directories sorted by name (byte
// order), leaving out names that begin with '.' (a run being copied in) and
// `skip` (the current run kept among them). False with the reason in `error`
// when `dir` cannot be listed.
bool HistoryDirectories(const std::string& dir, const std::string& skip,
                        std::vector<std::string>* runs, std::string* error);

}  // namespace verdict
