// The steps tables: one pass over the CSI rows, step rows found through a
// hash index of their key values, then the steps dashboard and its set.
#include "ZOTOPAMeasure_Steps.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "ZOTAtomicFile.h"
#include "ZOTError.h"
#include "ZOTOPAMeasure_Console.h"
#include "ZOTOPAMeasure_CsvCell.h"
#include "ZOTOPAMeasure_Slot.h"
#include "ZOTOPAMeasure_Summary.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttribute.h"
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
  nKeys_ = std::min<size_t>(static_cast<size_t>(keys_.Size()), 3);
  nValues_ = static_cast<size_t>(values_.Size());

  // What each descriptor of interest is to the pass, by its id.
  auto roles = [this](const ZOTechMeta& m) -> ColumnRoles& {
    if (m.Id() >= roles_.size()) roles_.resize(m.Id() + 1);
    return roles_[m.Id()];
  };
  for (int c = 1; c <= columns_.Size(); ++c) {
    ColumnRoles& r = roles(columns_[c]);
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
    keyTypes_.resize(static_cast<size_t>(newCapacity) * nKeys_);
    rowHashes_.resize(static_cast<size_t>(newCapacity));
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
  static const std::string kNone;
  const size_t at = static_cast<size_t>(row) * nKeys_ + static_cast<size_t>(key);
  return keyTypes_[at] == ZOTFormatUnicode ? keyTexts_[at] : kNone;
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

namespace {

inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

// Mixes the bytes of `s` into `h`, eight at a time, the last ones read by
// loads that may overlap those before (never past the end): key texts are
// short, and this runs for every CSI row.
inline uint64_t MixBytes(uint64_t h, std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = Mix(h, Load64(p + i));
    if (i < n) h = Mix(h, Load64(p + n - 8));
  } else if (n >= 4) {
    h = Mix(h, Load32(p) << 32 | Load32(p + n - 4));
  } else if (n > 0) {
    h = Mix(h, static_cast<uint64_t>(static_cast<uint8_t>(p[0])) << 16 |
                   static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8 |
                   static_cast<uint8_t>(p[n - 1]));
  }
  return h;
}

}  // namespace

// A hash of the key values, each with its type and length mixed in, so that
// distinct keys (a missing value and an empty text included) rarely collide;
// equality is always checked on the values themselves.
uint64_t ZOTOPAMeasure_StepTable::HashKey(const StepKey& key) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 3; ++k) {
    h = Mix(h, static_cast<uint64_t>(key.type[k]) << 56 ^ key.bytes[k].size());
    h = MixBytes(h, key.bytes[k]);
  }
  // Both halves are used (the low bits place the row, the high ones tag it).
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

bool ZOTOPAMeasure_StepTable::SameKey(long long row, const StepKey& key) const {
  const size_t at = static_cast<size_t>(row) * nKeys_;
  for (size_t k = 0; k < nKeys_; ++k) {
    if (keyTypes_[at + k] != key.type[k]) return false;
    if (key.type[k] != 0 && std::string_view(keyTexts_[at + k]) != key.bytes[k]) return false;
  }
  return true;
}

// An index entry: the hash's high half, then the row number plus 1 (0 for an
// empty entry), so that a probe compares hashes without touching the rows.
namespace {
inline uint64_t IndexEntry(uint64_t hash, long long row) {
  return (hash & 0xFFFFFFFF00000000ull) | static_cast<uint64_t>(row + 1);
}
}  // namespace

void ZOTOPAMeasure_StepTable::GrowIndex() {
  const size_t size = index_.empty() ? 2048 : index_.size() * 2;
  std::vector<uint64_t> fresh(size, 0);
  for (long long r = 0; r < rows_; ++r) {
    const uint64_t hash = rowHashes_[static_cast<size_t>(r)];
    size_t at = static_cast<size_t>(hash) & (size - 1);
    while (fresh[at] != 0) at = (at + 1) & (size - 1);
    fresh[at] = IndexEntry(hash, r);
  }
  index_.swap(fresh);
}

long long ZOTOPAMeasure_StepTable::FindOrAddRow(const StepKey& key, bool& isNew) {
  // At most half full, so that probes stay short.
  if (static_cast<size_t>(rows_ + 1) * 2 > index_.size()) GrowIndex();
  const uint64_t hash = HashKey(key);
  const uint64_t tag = hash & 0xFFFFFFFF00000000ull;
  const size_t mask = index_.size() - 1;
  size_t at = static_cast<size_t>(hash) & mask;
  for (; index_[at] != 0; at = (at + 1) & mask) {
    const uint64_t entry = index_[at];
    if ((entry & 0xFFFFFFFF00000000ull) != tag) continue;
    const long long row = static_cast<long long>(entry & 0xFFFFFFFFull) - 1;
    if (SameKey(row, key)) {
      isNew = false;
      return row;
    }
  }
  const long long row = NewRow();
  rowHashes_[static_cast<size_t>(row)] = hash;
  const size_t base = static_cast<size_t>(row) * nKeys_;
  for (size_t k = 0; k < nKeys_; ++k) {
    keyTypes_[base + k] = key.type[k];
    keyTexts_[base + k].assign(key.bytes[k]);
  }
  index_[at] = IndexEntry(hash, row);
  isNew = true;
  return row;
}

namespace {

// The two places a pass writes to, under one interface.
struct TextOut {
  ZOTechSetOfChar& text;
  void Fill(std::string_view s) { text.Fill(s); }
  void Fill(char c) { text.Fill(c); }
};

struct FileOut {
  ZOTAtomicFile& file;
  void Fill(std::string_view s) { file.Append(s); }
  void Fill(char c) { file.Append(c); }
};

}  // namespace

bool ZOTOPAMeasure_StepTable::BuildSteps(const ZOTListValZOTechGet_var& collected,
                                         ZOTAtomicFile& out) {
  FileOut sink{out};
  return Pass(collected, sink);
}

bool ZOTOPAMeasure_StepTable::BuildSteps(const ZOTListValZOTechGet_var& collected,
                                         ZOTechSetOfChar& out) {
  TextOut sink{out};
  return Pass(collected, sink);
}

template <class Out>
bool ZOTOPAMeasure_StepTable::Pass(const ZOTListValZOTechGet_var& collected, Out& out) {
  try {
    GrowIndex();
  } catch (const std::bad_alloc&) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ZOTechAttributePrimaryKey FAILED ");
    return false;
  }

  const size_t nColumns = columnIsText_.size();
  for (size_t c = 0; c < nColumns; ++c) {
    if (columnIsText_[c]) out.Fill(columns_[static_cast<int>(c) + 1].Name());
    out.Fill(',');
  }
  out.Fill('\n');

  // Every CSI row keeps the dashboard keys as its primary key: one shared copy.
  const std::vector<ZOTechMeta>* primaryKey = ZOTechAttribute::InternPrimaryKey(keys_);
  const ZOTechMeta& bigTablesIndex = BigTablesIndexColumn();
  const size_t nRoles = roles_.size();
  std::vector<std::string_view> cells(nColumns);
  std::vector<std::string_view> values(nValues_);
  std::vector<uint8_t> valueHeld(nValues_);
  std::vector<char> line(1024);

  for (int s = 1; s <= collected.Size(); ++s) {
    ZOTechGet* element = collected[s];
    ZOTechSet* set = element ? element->IsASet() : nullptr;
    if (!set) continue;
    const int nRows = set->SizeOfValue();
    for (int i = 0; i < nRows; ++i) {
      ZOTechGet* item = (*set)[i];
      ZOTechAttribute* row = item ? item->IsAttribute() : nullptr;
      if (!row) continue;

      // One pass over the row's values: its steps cells, key values and
      // dashboard values. Only texts fill cells and counters.
      std::fill(cells.begin(), cells.end(), std::string_view());
      std::fill(valueHeld.begin(), valueHeld.end(), uint8_t{0});
      StepKey key;
      row->VisitValues([&](uint32_t id, uint8_t type, std::string_view bytes) {
        if (id >= nRoles) return;
        const ColumnRoles& r = roles_[id];
        if (r.key >= 0 && key.type[r.key] == 0) {
          key.type[r.key] = type;
          key.bytes[r.key] = bytes;
        }
        if (type != ZOTFormatUnicode) return;
        if (r.steps >= 0) cells[static_cast<size_t>(r.steps)] = bytes;
        if (r.value >= 0) {
          values[static_cast<size_t>(r.value)] = bytes;
          valueHeld[static_cast<size_t>(r.value)] = 1;
        }
      });

      // The steps line, built in place and written at once: every text as
      // held, quoted only where a stray double quote would break the CSV.
      size_t room = nColumns + 1;
      for (size_t c = 0; c < nColumns; ++c) room += ZOTOPAMeasure_CellRoom(cells[c]);
      if (room > line.size()) line.resize(std::max(room, 2 * line.size()));
      char* p = line.data();
      for (size_t c = 0; c < nColumns; ++c) {
        if (!cells[c].empty()) p = ZOTOPAMeasure_PutCell(p, cells[c]);
        *p++ = ',';
      }
      *p++ = '\n';
      out.Fill(std::string_view(line.data(), static_cast<size_t>(p - line.data())));

      // The step row: found through the index, or made for a step met first
      // (the index keeps copies of the key values).
      bool isNew = false;
      const long long n = FindOrAddRow(key, isNew);

      // Accumulation: each value read once; a missing or empty one adds 0.
      // The views point into the row: they are read before it changes.
      long long* counters = counters_ + static_cast<size_t>(n) * nValues_;
      for (size_t v = 0; v < nValues_; ++v) {
        if (valueHeld[v]) ZOTOPAMeasure_AddTo(counters[v], ZOTOPAMeasure_ScanLongLong(values[v]));
      }

      row->SetPrimaryKey(primaryKey);
      if (isNew) {
        // Replace, not keep: a row summed by an earlier summary of the same
        // operator may hold a stale number.
        row->SetLong(bigTablesIndex, n, 1);
        long long back = -1;
        if (row->GetLong(bigTablesIndex, back, 0) != 0 || back != n) ZOTPLXnull();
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
  ZOTOPAMeasure_ResetSlot(oper._StepsDashBoard);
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
        ZOTOPAMeasure_AppendCell(out, key);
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
