// The step rows' hash index: a step row found by its key values in one probe
// sequence, never by scanning the rows.
#include <cstring>
#include <string_view>

#include "summary/ZOTOPAMeasure_Steps.h"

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

long long ZOTOPAMeasure_StepTable::FindRow(const StepKey& key, uint64_t hash) const {
  const uint64_t tag = hash & 0xFFFFFFFF00000000ull;
  const size_t mask = index_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask; index_[at] != 0; at = (at + 1) & mask) {
    const uint64_t entry = index_[at];
    if ((entry & 0xFFFFFFFF00000000ull) != tag) continue;
    const long long row = static_cast<long long>(entry & 0xFFFFFFFFull) - 1;
    if (SameKey(row, key)) return row;
  }
  return -1;
}

long long ZOTOPAMeasure_StepTable::FindOrAddRow(const StepKey& key, uint64_t hash, bool& isNew) {
  // At most half full, so that probes stay short.
  if (static_cast<size_t>(rows_ + 1) * 2 > index_.size()) GrowIndex();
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
