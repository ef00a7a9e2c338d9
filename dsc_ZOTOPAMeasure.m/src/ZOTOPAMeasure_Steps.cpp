// The steps tables: one pass over the CSI rows, step rows found through a
// primary-key index, then the steps dashboard and its set.
#include "ZOTOPAMeasure_Steps.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "ZOTError.h"
#include "ZOTOPAMeasure_Console.h"
#include "ZOTOPAMeasure_CsvCell.h"
#include "ZOTOPAMeasure_Summary.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttribute.h"
#include "ZOTechAttributePrimaryKey.h"
#include "ZOTechSet.h"
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

namespace {

// The ".Steps.csv" columns: the CSI roles then the primary key.
const ZOTListValZOTechMeta& StepsColumns() {
  static const ZOTListValZOTechMeta columns = [] {
    ZOTListValZOTechMeta list;
    report_ZOTOPAMeasure::GetCSIRoles(list);
    report_ZOTOPAMeasure::GetPrimaryKey(list);
    return list;
  }();
  return columns;
}

// Where a step's first CSI row keeps its step row number.
const ZOTechMeta& BigTablesIndexColumn() {
  static const ZOTechMeta column("BigTablesIndex", ZOTFormatLong, 1);
  return column;
}

[[noreturn]] void ThrowNoMemory(size_t bytes, int line) {
  ZOTError::Throw(ZOTPLXNoMoreMemoryError(bytes, __FILE__, line));
}

}  // namespace

ZOTOPAMeasure_StepTable::ZOTOPAMeasure_StepTable() {
  columns_ = StepsColumns();
  columnIsText_.reserve(static_cast<size_t>(columns_.Size()));
  for (int c = 1; c <= columns_.Size(); ++c) {
    columnIsText_.push_back(columns_[c].GetFormat() == ZOTFormatUnicode);
  }
  report_ZOTOPAMeasure::GetDashBoardKey(keys_, values_, percentages_, basePositions_);
  nKeys_ = static_cast<size_t>(keys_.Size());
  nValues_ = static_cast<size_t>(values_.Size());
  counters_ = fixedCounters_;
  Grow();  // from no rows to the initial capacity
}

void ZOTOPAMeasure_StepTable::Grow() {
  const long long oldCapacity = capacity_;
  const long long newCapacity = oldCapacity == 0 ? kInitialCapacity : oldCapacity * 2;
  const size_t oldCounters = static_cast<size_t>(oldCapacity) * nValues_;
  const size_t newCounters = static_cast<size_t>(newCapacity) * nValues_;
  try {
    keyTexts_.resize(static_cast<size_t>(newCapacity) * nKeys_);
  } catch (const std::bad_alloc&) {
    ThrowNoMemory(static_cast<size_t>(newCapacity) * nKeys_ * sizeof(std::string), __LINE__);
  }
  if (newCounters <= kFixedCounters) {
    std::fill(fixedCounters_ + oldCounters, fixedCounters_ + newCounters, 0LL);
  } else {
    std::unique_ptr<long long[]> block(new (std::nothrow) long long[newCounters]());
    if (!block) ThrowNoMemory(newCounters * sizeof(long long), __LINE__);
    std::copy(counters_, counters_ + oldCounters, block.get());
    heapCounters_ = std::move(block);
    counters_ = heapCounters_.get();
  }
  capacity_ = newCapacity;
}

long long ZOTOPAMeasure_StepTable::NewRow() {
  if (rows_ == capacity_) Grow();
  return rows_++;
}

const std::string& ZOTOPAMeasure_StepTable::KeyText(long long row, int key) const {
  return keyTexts_[static_cast<size_t>(row) * nKeys_ + static_cast<size_t>(key)];
}

long long ZOTOPAMeasure_StepTable::Counter(long long row, int value) const {
  return counters_[static_cast<size_t>(row) * nValues_ + static_cast<size_t>(value)];
}

std::vector<long long> ZOTOPAMeasure_StepTable::Totals() const {
  std::vector<long long> totals(nValues_, 0);
  for (long long r = 0; r < rows_; ++r) {
    const long long* row = counters_ + static_cast<size_t>(r) * nValues_;
    for (size_t v = 0; v < nValues_; ++v) ZOTOPAMeasure_AddTo(totals[v], row[v]);
  }
  return totals;
}

bool ZOTOPAMeasure_StepTable::BuildSteps(const ZOTListValZOTechGet_var& collected,
                                         ZOTechSetOfChar& out) {
  std::unique_ptr<ZOTechAttributePrimaryKey> index(new (std::nothrow)
                                                       ZOTechAttributePrimaryKey(1024));
  if (!index) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ZOTechAttributePrimaryKey FAILED ");
    return false;
  }

  const int nColumns = columns_.Size();
  for (int c = 1; c <= nColumns; ++c) {
    if (columnIsText_[static_cast<size_t>(c - 1)]) out.Fill(columns_[c].Name());
    out.Fill(',');
  }
  out.Fill('\n');

  // Once the first lines show their length, the text is reserved whole: no
  // doubling copies and little slack for a table of millions of lines.
  long long totalRows = 0;
  for (int s = 1; s <= collected.Size(); ++s) {
    ZOTechGet* element = collected[s];
    if (ZOTechSet* set = element ? element->IsASet() : nullptr) totalRows += set->SizeOfValue();
  }
  constexpr long long kSampleRows = 1024;
  const size_t linesStart = out.Size();
  long long linesWritten = 0;

  const ZOTechMeta& bigTablesIndex = BigTablesIndexColumn();
  for (int s = 1; s <= collected.Size(); ++s) {
    ZOTechGet* element = collected[s];
    ZOTechSet* set = element ? element->IsASet() : nullptr;
    if (!set) continue;
    const int nRows = set->SizeOfValue();
    for (int i = 0; i < nRows; ++i) {
      ZOTechGet* item = (*set)[i];
      ZOTechAttribute* row = item ? item->IsAttribute() : nullptr;
      if (!row) continue;

      // The steps line: every text as held, quoted only where a stray
      // double quote would break the CSV.
      for (int c = 1; c <= nColumns; ++c) {
        std::string_view text;
        if (columnIsText_[static_cast<size_t>(c - 1)] && row->FindText(columns_[c], text)) {
          ZOTOPAMeasure_AppendCell(out, text);
        }
        out.Fill(',');
      }
      out.Fill('\n');
      if (++linesWritten == kSampleRows && totalRows > kSampleRows) {
        const size_t perLine = (out.Size() - linesStart) / kSampleRows + 1;
        const size_t rest = static_cast<size_t>(totalRows - kSampleRows);
        try {
          out.Reserve(out.Size() + perLine * rest + perLine * rest / 8);
        } catch (const std::exception&) {
          // Only a hint: the text still grows as it goes.
        }
      }

      // The step row: found through the index, or made for a step met first.
      row->SetPrimaryKey(keys_);
      long long n = -1;
      if (ZOTechAttribute* first = index->Locate(row)) {
        if (first->GetLong(bigTablesIndex, n, 0) != 0 || n < 0 || n >= rows_) {
          ZOTPLXnull();
          continue;
        }
      } else {
        index->Insert(row);
        if (index->Locate(row) != row) ZOTPLXnull();
        n = NewRow();
        // Replace, not keep: a row summed by an earlier summary of the same
        // operator may hold a stale number.
        row->SetLong(bigTablesIndex, n, 1);
        long long back = -1;
        if (row->GetLong(bigTablesIndex, back, 0) != 0 || back != n) ZOTPLXnull();
        for (size_t k = 0; k < nKeys_; ++k) {
          std::string_view text;
          if (row->FindText(keys_[static_cast<int>(k) + 1], text)) {
            keyTexts_[static_cast<size_t>(n) * nKeys_ + k].assign(text);
          }
        }
      }

      // Accumulation: a missing or empty value adds 0.
      long long* counters = counters_ + static_cast<size_t>(n) * nValues_;
      for (size_t v = 0; v < nValues_; ++v) {
        std::string_view text;
        if (row->FindText(values_[static_cast<int>(v) + 1], text)) {
          ZOTOPAMeasure_AddTo(counters[v], ZOTOPAMeasure_ScanLongLong(text));
        }
      }
    }
  }
  return true;
}

bool ZOTOPAMeasure_StepTable::BuildStepsDashBoard(oper_ZOTOPAMeasure& oper,
                                                  const std::vector<long long>& totals,
                                                  ZOTechSetOfChar& out) {
  ZOTechSet* set = new (std::nothrow) ZOTechSet(std::string_view("StepsDashBoard"));
  if (!set) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() new  StepsDashBoard FAILED ");
    return false;
  }
  if (oper._StepsDashBoard) {
    oper._StepsDashBoard->Empty();
    oper._StepsDashBoard->Release();
  }
  oper._StepsDashBoard = set;

  const int nPercentages = std::min(percentages_.Size(), 3);
  for (size_t k = 0; k < nKeys_; ++k) {
    out.Fill(keys_[static_cast<int>(k) + 1].Name());
    out.Fill(',');
  }
  for (int p = 1; p <= nPercentages; ++p) {
    out.Fill(percentages_[p].Name());
    out.Fill(',');
  }
  for (size_t v = 0; v < nValues_; ++v) {
    out.Fill(values_[static_cast<int>(v) + 1].Name());
    out.Fill(',');
  }
  out.Fill('\n');

  ZOTUnicodeString name;
  std::string text;
  for (long long n = 0; n < rows_; ++n) {
    name.BuildFromNum(n, "Line_%lld");
    ZOTechAttribute* record = new (std::nothrow) ZOTechAttribute(name);
    if (!record) {
      std::string line =
          "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() new ZOTechAttribute \"";
      line += name.View();
      line += '"';
      ZOTOPAMeasure_Print(line);
      return false;
    }
    set->AddValue(record);

    for (size_t k = 0; k < nKeys_; ++k) {
      const std::string& key = KeyText(n, static_cast<int>(k));
      if (!key.empty()) {
        out.Fill(std::string_view(key));
        record->SetUnicode(keys_[static_cast<int>(k) + 1], std::string_view(key), 1);
      }
      out.Fill(',');
    }
    for (int p = 1; p <= nPercentages; ++p) {
      const long long base = basePositions_[p - 1];
      if (base >= 1 && base <= static_cast<long long>(nValues_)) {
        const long long x = Counter(n, static_cast<int>(base - 1));
        const long long total = totals[static_cast<size_t>(base - 1)];
        if (x != 0 && total != 0) {
          text = ZOTOPAMeasure_LongText(x);
          text += '/';
          text += ZOTOPAMeasure_LongText(total);
          out.Fill('=');
          out.Fill(std::string_view(text));
          record->SetUnicode(percentages_[p], std::string_view(text), 1);
        }
      }
      out.Fill(',');
    }
    for (size_t v = 0; v < nValues_; ++v) {
      const long long x = Counter(n, static_cast<int>(v));
      if (x != 0) {
        text = ZOTOPAMeasure_LongText(x);
        out.Fill(std::string_view(text));
        record->SetUnicode(values_[static_cast<int>(v) + 1], std::string_view(text), 1);
      }
      out.Fill(',');
    }
    record->Release();
    out.Fill('\n');
  }
  return true;
}
