// The steps tables: ".Steps.csv", every CSI row of the run as held, and
// ".StepsDashBoard.csv", one line per step (a distinct "Category", "Type",
// "Name") with the sums of its dashboard values and its shares of the run's
// totals as spreadsheet formulas. The step rows are kept in the operator as
// the "StepsDashBoard" set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZOTListValZOTechGet_var.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTechSetOfChar.h"

class ZOTechAttribute;
class ZOTechSet;
class ZOTAtomicFile;
class ZOTOPAMeasure_Workers;

// The step rows of one summary: their key texts and counters, numbered from 0
// in the order in which each step's first CSI row is met. Rows are found
// through a hash index of their key values, never by scanning; each CSI row
// is read in one pass over its values, whatever the number of columns.
class ZOTOPAMeasure_StepTable {
 public:
  // Capacity at the start, in rows; it doubles when full.
  static constexpr long long kInitialCapacity = 1000;
  // Counters that fit in the table's own buffer before the heap is used.
  static constexpr size_t kFixedCounters = 11000;

  // Takes the steps columns and the dashboard lists; the pass reads the CSI
  // rows on `threads` threads, the caller's included (0: the default of
  // ZOTOPAMeasure_Workers). Raises the out-of-memory error
  // (ZOTPLXNoMoreMemoryError) when the rows cannot be had.
  explicit ZOTOPAMeasure_StepTable(int threads = 0);
  ZOTOPAMeasure_StepTable(const ZOTOPAMeasure_StepTable&) = delete;
  ZOTOPAMeasure_StepTable& operator=(const ZOTOPAMeasure_StepTable&) = delete;

  // One pass over every CSI row of `collected` (elements that are not sets,
  // and set elements that are not records, are skipped): appends the
  // ".Steps.csv" header and one line per row to `out` as it goes, and adds
  // the row's dashboard values into its step row. Each CSI row is given the
  // dashboard keys as primary key; the first row of each step gets its row
  // number as "BigTablesIndex". The rows are read in parallel, in batches of
  // consecutive pieces of sets, each piece into its own lines and local step
  // rows; the calling thread then appends the lines and merges the local
  // rows in order. A reader gives the primary key to the rows that only its
  // set holds, at the set's first meeting; the calling thread writes every
  // other mark, once the batch's readers are done. The bytes, the step rows
  // and their order are those of one thread. Returns false, with the failure line printed
  // and nothing appended, when the step key index cannot be made. Raises the
  // out-of-memory error when the rows cannot grow.
  bool BuildSteps(const ZOTListValZOTechGet_var& collected, ZOTAtomicFile& out);
  // The same into a text buffer.
  bool BuildSteps(const ZOTListValZOTechGet_var& collected, ZOTechSetOfChar& out);

  // The same pass fed in parts, for CSI rows read as each log is summed and
  // let go right after. BeginPass makes the step key index and appends the
  // header; it returns false, printing nothing and appending nothing, when
  // the index cannot be made. Each FeedPass then reads the sets of
  // `collected` from position `from` on, as BuildSteps reads them, the lines
  // and step rows following those of the earlier parts; the CSI rows are
  // left as they are (no primary key, no "BigTablesIndex"). Raises the
  // out-of-memory error when the rows cannot grow.
  bool BeginPass(ZOTAtomicFile& out);
  void FeedPass(const ZOTListValZOTechGet_var& collected, int from, ZOTAtomicFile& out);

  // The CSI rows of one log read ahead of its turn: its ".Steps.csv" lines
  // and its own step rows, holding nothing of the rows (they may go).
  struct Part;
  struct PartDeleter {
    void operator()(Part* part) const;
  };
  using PartPtr = std::unique_ptr<Part, PartDeleter>;
  // Reads the rows of the sets of `sets` (other elements skipped). It reads
  // only what the table was made with, so it may run on any thread while
  // another feeds the table. May throw std::bad_alloc.
  PartPtr ReadPart(const ZOTListValZOTechGet_var& sets) const;
  // Adds the part's step rows, as FeedPass would for the rows it read;
  // after BeginPass. Raises the out-of-memory error when the rows cannot
  // grow. Its lines go to the file apart (AppendLines), after those of the
  // parts merged before it.
  void MergePart(const Part& part);
  // Appends the part's ".Steps.csv" lines; it touches nothing of the table,
  // so another thread may do it while the table goes on. May throw
  // std::bad_alloc.
  static void AppendLines(const Part& part, ZOTAtomicFile& out);
  // The bytes of the part's lines.
  static size_t LineBytes(const Part& part);

  long long RowCount() const { return rows_; }
  long long Capacity() const { return capacity_; }
  // The dashboard values, in order (the counters' columns).
  const ZOTListValZOTechMeta& Values() const { return values_; }
  // One total per dashboard value over all step rows.
  std::vector<long long> Totals() const;
  // Key text `key` (0-based) and counter `value` (0-based) of row `row`.
  const std::string& KeyText(long long row, int key) const;
  long long Counter(long long row, int value) const;

  // Makes the "StepsDashBoard" set, stores it in `stepsDashBoard` (dropping
  // an earlier one) and appends the ".StepsDashBoard.csv" header and one line
  // per step row to `out`, with one "Line_%lld" record per row in the set.
  // `totals` comes from Totals(). Returns false, with the failure line
  // printed, when the set or a record cannot be made.
  bool BuildStepsDashBoard(ZOTechSet*& stepsDashBoard, const std::vector<long long>& totals,
                           ZOTechSetOfChar& out);

 private:
  // What a descriptor is to the pass: its steps column, dashboard key and
  // dashboard value (0-based), or -1 for none.
  struct ColumnRoles {
    int8_t steps = -1;
    int8_t key = -1;
    int8_t value = -1;
  };
  // The key values of one CSI row: for each dashboard key its value type
  // (0 when the row holds none) and bytes.
  struct StepKey {
    uint8_t type[3] = {0, 0, 0};
    std::string_view bytes[3];
  };
  // A run of consecutive CSI rows of one set, read by one thread: its
  // ".Steps.csv" lines and its own step rows, in the order first met there.
  struct Piece;
  // The pieces and threads of a pass, kept from one part to the next.
  struct PassState;
  struct PassStateDeleter {
    void operator()(PassState* state) const;
  };
  template <class Out>
  bool Pass(const ZOTListValZOTechGet_var& collected, Out& out);
  template <class Out>
  bool Begin(Out& out);
  // Reads the sets from position `from` on; `marks`: gives the rows their
  // primary key and the first row of each new step its row number.
  template <class Out>
  void Feed(const ZOTListValZOTechGet_var& collected, int from, Out& out, bool marks);
  // Reads the rows of `piece` into it; what fails is kept in it.
  void ReadPiece(Piece& piece) const;
  // Adds the step rows of `piece` to the table; the first CSI row of each
  // step met first is noted in `firsts` with its row number.
  void MergePiece(const Piece& piece, std::vector<std::pair<ZOTechAttribute*, long long>>& firsts);
  static uint64_t HashKey(const StepKey& key);
  bool SameKey(long long row, const StepKey& key) const;
  // The step row of `key` (whose HashKey is `hash`), or -1 when there is
  // none. Changes nothing: several threads may look up at once.
  long long FindRow(const StepKey& key, uint64_t hash) const;
  // The step row of `key` (whose HashKey is `hash`), or a new one (numbered
  // next) when it is met first; `isNew` tells which.
  long long FindOrAddRow(const StepKey& key, uint64_t hash, bool& isNew);
  void GrowIndex();

  // Numbers a new step row, doubling the capacity when it is full.
  long long NewRow();
  void Grow();

  ZOTListValZOTechMeta columns_;            // CSI roles then primary key (21)
  std::vector<bool> columnIsText_;          // per steps column
  ZOTListValZOTechMeta keys_;               // dashboard keys (3)
  ZOTListValZOTechMeta values_;             // dashboard values (12)
  ZOTListValZOTechMeta percentages_;        // dashboard percentages (3)
  long long basePositions_[3] = {0, 0, 0};  // 1-based among values_, 0 absent
  size_t nKeys_ = 0;
  size_t nValues_ = 0;

  std::vector<ColumnRoles> roles_;  // by ZOTechMeta::Id()
  int threads_ = 1;
  std::unique_ptr<PassState, PassStateDeleter> pass_;    // made at the first part
  const std::vector<ZOTechMeta>* primaryKey_ = nullptr;  // interned keys_, during a pass

  long long rows_ = 0;
  long long capacity_ = 0;
  std::vector<std::string> keyTexts_;  // row * nKeys_ + key
  // Key value types (row * nKeys_ + key: 0 none, else the value's type) and
  // key hashes per row; keyTexts_ holds the bytes of non-text values too.
  std::vector<uint8_t> keyTypes_;
  std::vector<uint64_t> rowHashes_;
  // Open addressing over the rows, a power of two in size (see IndexEntry).
  std::vector<uint64_t> index_;
  // Counters, row * nValues_ + value: in fixedCounters_ while they fit, else
  // in heapCounters_.
  long long* counters_ = nullptr;
  std::unique_ptr<long long[]> heapCounters_;
  long long fixedCounters_[kFixedCounters];
};
