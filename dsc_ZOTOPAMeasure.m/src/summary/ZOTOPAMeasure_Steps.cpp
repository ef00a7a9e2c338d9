// The steps tables' step rows: the columns, the rows and their counters
// (the index: ZOTOPAMeasure_StepIndex.cpp; the pass: ZOTOPAMeasure_StepsPass.cpp;
// the dashboard: ZOTOPAMeasure_StepsDashBoard.cpp).
#include "summary/ZOTOPAMeasure_Steps.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ZOTError.h"
#include "format/report_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_Summary.h"
#include "util/ZOTOPAMeasure_Workers.h"

namespace {

// The ".Steps.csv" columns: the CSI roles then the primary key.
const ZOTListValZOTechMeta& StepsColumns() {
  // Built on the first call and shared by every table after that; the language makes this
  // initialisation safe when several threads arrive at once.
  static const ZOTListValZOTechMeta columns = [] {
    ZOTListValZOTechMeta list;
    report_ZOTOPAMeasure::GetCSIRoles(list);
    report_ZOTOPAMeasure::GetPrimaryKey(list);
    return list;
  }();
  return columns;
}

// `line` comes from the caller so that the error names the failed allocation, not this helper.
[[noreturn]] void ThrowNoMemory(size_t bytes, int line) {
  ZOTError::Throw(ZOTPLXNoMoreMemoryError(bytes, __FILE__, line));
}

}  // namespace

ZOTOPAMeasure_StepTable::ZOTOPAMeasure_StepTable(int threads)
    : threads_(threads > 0 ? threads : ZOTOPAMeasure_Workers::DefaultThreads()) {
  columns_ = StepsColumns();
  columnIsText_.reserve(static_cast<size_t>(columns_.Size()));
  for (int c = 1; c <= columns_.Size(); ++c) {
    columnIsText_.push_back(columns_[c].GetFormat() == ZOTFormatUnicode);
  }
  report_ZOTOPAMeasure::GetDashBoardKey(keys_, values_, percentages_, basePositions_);
  // StepKey has room for three keys, so a longer list is cut here and every row * nKeys_ offset
  // follows the cut.
  nKeys_ = std::min<size_t>(static_cast<size_t>(keys_.Size()), 3);
  nValues_ = static_cast<size_t>(values_.Size());

  // What each descriptor of interest is to the pass, by its id.
  auto roles = [this](const ZOTechMeta& m) -> ColumnRoles& {
    // The resize may move the array, so a reference from one call must not be used after the next.
    if (m.Id() >= roles_.size()) roles_.resize(m.Id() + 1);
    return roles_[m.Id()];
  };
  for (int c = 1; c <= columns_.Size(); ++c) {
    ColumnRoles& r = roles(columns_[c]);
    // The first text column with a given id wins. A column of another format gets no role, so its
    // cells and its header name stay empty.
    if (columnIsText_[static_cast<size_t>(c - 1)] && r.steps < 0)
      r.steps = static_cast<int8_t>(c - 1);
  }
  for (size_t k = 0; k < nKeys_; ++k) {
    ColumnRoles& r = roles(keys_[static_cast<int>(k) + 1]);
    if (r.key < 0) r.key = static_cast<int8_t>(k);
  }
  for (size_t v = 0; v < nValues_; ++v) {
    ColumnRoles& r = roles(values_[static_cast<int>(v) + 1]);
    if (r.value < 0) r.value = static_cast<int8_t>(v);
  }

  // Must come before Grow(), which copies from `counters_` when the first capacity already needs
  // the heap.
  counters_ = fixedCounters_;
  Grow();  // from no rows to the initial capacity
}

// Doubles the room for rows and keeps their contents. With 11 values, 1000 rows need 11000
// counters and just fit the fixed buffer; 2000 rows need 22000 and move to the heap. `capacity_`
// changes last, so a throw leaves the old capacity in force.
void ZOTOPAMeasure_StepTable::Grow() {
  const long long oldCapacity = capacity_;
  const long long newCapacity = oldCapacity == 0 ? kInitialCapacity : oldCapacity * 2;
  const size_t oldCounters = static_cast<size_t>(oldCapacity) * nValues_;
  const size_t newCounters = static_cast<size_t>(newCapacity) * nValues_;
  try {
    keyTexts_.resize(static_cast<size_t>(newCapacity) * nKeys_);
    keyTypes_.resize(static_cast<size_t>(newCapacity) * nKeys_);
    rowHashes_.resize(static_cast<size_t>(newCapacity));
  } catch (const std::bad_alloc&) {
    ThrowNoMemory(static_cast<size_t>(newCapacity) * nKeys_ * sizeof(std::string), __LINE__);
  }
  if (newCounters <= kFixedCounters) {
    // The fixed buffer has no initial values, so each newly opened stretch is zeroed before rows
    // add into it.
    std::fill(fixedCounters_ + oldCounters, fixedCounters_ + newCounters, 0LL);
  } else {
    std::unique_ptr<long long[]> block(new (std::nothrow) long long[newCounters]());
    if (!block) ThrowNoMemory(newCounters * sizeof(long long), __LINE__);
    // Copy before the move below: `counters_` may point into the old heap block, which that move
    // frees.
    std::copy(counters_, counters_ + oldCounters, block.get());
    heapCounters_ = std::move(block);
    counters_ = heapCounters_.get();
  }
  capacity_ = newCapacity;
}

// May move the counters and key texts, so pointers into them must be taken after this call, as
// MergePiece does.
long long ZOTOPAMeasure_StepTable::NewRow() {
  if (rows_ == capacity_) Grow();
  return rows_++;
}

// A key value that is not text reads as empty here, although its bytes are stored and still tell
// steps apart.
const std::string& ZOTOPAMeasure_StepTable::KeyText(long long row, int key) const {
  static const std::string kNone;
  const size_t at = static_cast<size_t>(row) * nKeys_ + static_cast<size_t>(key);
  return keyTypes_[at] == ZOTFormatUnicode ? keyTexts_[at] : kNone;
}

long long ZOTOPAMeasure_StepTable::Counter(long long row, int value) const {
  return counters_[static_cast<size_t>(row) * nValues_ + static_cast<size_t>(value)];
}

// Entry v sums the counter of values_[v + 1], the order in which BuildStepsDashBoard looks up its
// divisors. Without rows every total is 0.
std::vector<long long> ZOTOPAMeasure_StepTable::Totals() const {
  std::vector<long long> totals(nValues_, 0);
  for (long long r = 0; r < rows_; ++r) {
    const long long* row = counters_ + static_cast<size_t>(r) * nValues_;
    for (size_t v = 0; v < nValues_; ++v) ZOTOPAMeasure_AddTo(totals[v], row[v]);
  }
  return totals;
}
