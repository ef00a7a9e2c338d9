// ZOTechMeta: interned column descriptors.
//
// Every (name, format) seen gets one entry, made once and never freed, in a
// process-wide table. The table is keyed by a view of the entry's own name, so
// looking up a known descriptor allocates nothing. Entries also get numbers
// (ids) from 1 and live in chunks found through a small directory of atomic
// pointers, so FromId reads without a lock.
#include "ZOTechMeta.h"

#include <atomic>
#include <bit>
#include <new>
#include <unordered_map>

#include "ZOTMutex.h"

namespace {

// Chunks double in size: chunk 0 holds ids 0 to 255, chunk c > 0 the ids from
// 2^(c+7) to 2^(c+8) - 1, so a process that knows a few hundred descriptors
// (a slave) makes one small chunk, and 2^28 ids, far beyond any vocabulary,
// take 21 chunks.
constexpr uint32_t kFirstChunkBits = 8;
constexpr uint32_t kIdBits = 28;
constexpr uint32_t kChunks = kIdBits - kFirstChunkBits + 1;

uint32_t ChunkOf(uint32_t id) {
  const int width = std::bit_width(id);
  return width <= static_cast<int>(kFirstChunkBits) ? 0 : width - kFirstChunkBits;
}
uint32_t ChunkStart(uint32_t chunk) { return chunk == 0 ? 0 : 1u << (chunk + kFirstChunkBits - 1); }
uint32_t ChunkSize(uint32_t chunk) {
  return chunk == 0 ? 1u << kFirstChunkBits : 1u << (chunk + kFirstChunkBits - 1);
}

struct MetaKey {
  std::string_view name;
  int format;
  bool operator==(const MetaKey& o) const { return format == o.format && name == o.name; }
};

struct MetaKeyHash {
  size_t operator()(const MetaKey& k) const {
    return std::hash<std::string_view>{}(k.name) * 31u + static_cast<size_t>(k.format);
  }
};

struct MetaTable {
  ZOTMutex mu;
  std::unordered_map<MetaKey, const ZOTechMetaEntry*, MetaKeyHash> map ZOT_GUARDED_BY(mu);
  uint32_t next ZOT_GUARDED_BY(mu) = 1;  // id of the next entry
  std::atomic<ZOTechMetaEntry*> chunks[kChunks] = {};
};

// Never destroyed: descriptors may be built and read during static destruction.
MetaTable& Table() {
  static MetaTable* t = new MetaTable;
  return *t;
}

}  // namespace

ZOTechMeta::ZOTechMeta(std::string_view name, int format, int) {
  // The default descriptor stands for ("", 0).
  if (name.empty() && format == ZOTFormatNone) return;
  MetaTable& t = Table();
  ZOTMutexLock lock(t.mu);
  auto it = t.map.find(MetaKey{name, format});
  if (it != t.map.end()) {
    e_ = it->second;
    return;
  }
  uint32_t id = t.next;
  if (id >= (1u << kIdBits)) throw std::bad_alloc();  // some 10 GB of descriptors
  const uint32_t c = ChunkOf(id);
  std::atomic<ZOTechMetaEntry*>& slot = t.chunks[c];
  ZOTechMetaEntry* chunk = slot.load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new ZOTechMetaEntry[ChunkSize(c)]();
    slot.store(chunk, std::memory_order_release);
  }
  ZOTechMetaEntry* e = &chunk[id - ChunkStart(c)];
  e->id = id;
  e->format = format;
  e->name.assign(name);
  ++t.next;
  t.map.emplace(MetaKey{e->name, format}, e);
  e_ = e;
}

ZOTechMeta ZOTechMeta::FromId(uint32_t id) {
  if (id == 0 || id >= (1u << kIdBits)) return ZOTechMeta();
  const uint32_t c = ChunkOf(id);
  ZOTechMetaEntry* chunk = Table().chunks[c].load(std::memory_order_acquire);
  if (chunk == nullptr) return ZOTechMeta();
  const ZOTechMetaEntry* e = &chunk[id - ChunkStart(c)];
  // An id not given yet reads a blank entry (id 0): the default descriptor.
  return e->id == id ? ZOTechMeta(e) : ZOTechMeta();
}
