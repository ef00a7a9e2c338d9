// The steps tables: ".Steps.csv", every CSI row of the run as held, and
// ".StepsDashBoard.csv", one line per step (a distinct "Category", "Type",
// "Name") with the sums of its dashboard values and its shares of the run's
// totals as spreadsheet formulas. The step rows are kept in the operator as
// the "StepsDashBoard" set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZOTListValZOTechGet_var.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTechSetOfChar.h"

class oper_ZOTOPAMeasure;

// The step rows of one summary: their key texts and counters, numbered from 0
// in the order in which each step's first CSI row is met. Rows are found
// through a primary-key index of the CSI rows, never by scanning.
class ZOTOPAMeasure_StepTable {
 public:
  // Capacity at the start, in rows; it doubles when full.
  static constexpr long long kInitialCapacity = 1000;
  // Counters that fit in the table's own buffer before the heap is used.
  static constexpr size_t kFixedCounters = 11000;

  // Takes the steps columns and the dashboard lists. Raises the out-of-memory
  // error (ZOTPLXNoMoreMemoryError) when the rows cannot be had.
  ZOTOPAMeasure_StepTable();
  ZOTOPAMeasure_StepTable(const ZOTOPAMeasure_StepTable&) = delete;
  ZOTOPAMeasure_StepTable& operator=(const ZOTOPAMeasure_StepTable&) = delete;

  // One pass over every CSI row of `collected` (elements that are not sets,
  // and set elements that are not records, are skipped): appends the
  // ".Steps.csv" header and one line per row to `out`, and adds the row's
  // dashboard values into its step row. Each CSI row is given the dashboard
  // keys as primary key; the first row of each step gets its row number as
  // "BigTablesIndex". Returns false, with the failure line printed and `out`
  // untouched, when the step key index cannot be made. Raises the
  // out-of-memory error when the rows cannot grow.
  bool BuildSteps(const ZOTListValZOTechGet_var& collected, ZOTechSetOfChar& out);

  long long RowCount() const { return rows_; }
  long long Capacity() const { return capacity_; }
  // The dashboard values, in order (the counters' columns).
  const ZOTListValZOTechMeta& Values() const { return values_; }
  // One total per dashboard value over all step rows.
  std::vector<long long> Totals() const;
  // Key text `key` (0-based) and counter `value` (0-based) of row `row`.
  const std::string& KeyText(long long row, int key) const;
  long long Counter(long long row, int value) const;

  // Makes the "StepsDashBoard" set, stores it in the operator (dropping an
  // earlier one) and appends the ".StepsDashBoard.csv" header and one line
  // per step row to `out`, with one "Line_%lld" record per row in the set.
  // `totals` comes from Totals(). Returns false, with the failure line
  // printed, when the set or a record cannot be made.
  bool BuildStepsDashBoard(oper_ZOTOPAMeasure& oper, const std::vector<long long>& totals,
                           ZOTechSetOfChar& out);

 private:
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

  long long rows_ = 0;
  long long capacity_ = 0;
  std::vector<std::string> keyTexts_;  // row * nKeys_ + key
  // Counters, row * nValues_ + value: in fixedCounters_ while they fit, else
  // in heapCounters_.
  long long* counters_ = nullptr;
  std::unique_ptr<long long[]> heapCounters_;
  long long fixedCounters_[kFixedCounters];
};
