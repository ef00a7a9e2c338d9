// ZOTechMeta: interned column descriptors.
//
// Every (name, format) seen gets one entry, made once and never freed, in a
// process-wide table. The table is keyed by a view of the entry's own name, so
// looking up a known descriptor allocates nothing. Entries also get numbers
// (ids) from 1 and live in fixed chunks found through a directory of atomic
// pointers, so FromId reads without a lock.
#include "ZOTechMeta.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;  // entries per chunk
constexpr uint32_t kChunks = 1u << 16;             // chunks: 2^28 ids, far beyond any vocabulary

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
  std::mutex mu;
  std::unordered_map<MetaKey, const ZOTechMetaEntry*, MetaKeyHash> map;
  uint32_t next = 1;  // id of the next entry; guarded by mu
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
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.map.find(MetaKey{name, format});
  if (it != t.map.end()) {
    e_ = it->second;
    return;
  }
  uint32_t id = t.next;
  if (id >= kChunks * kChunkSize) throw std::bad_alloc();  // some 10 GB of descriptors
  std::atomic<ZOTechMetaEntry*>& slot = t.chunks[id >> kChunkBits];
  ZOTechMetaEntry* chunk = slot.load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new ZOTechMetaEntry[kChunkSize]();
    slot.store(chunk, std::memory_order_release);
  }
  ZOTechMetaEntry* e = &chunk[id & (kChunkSize - 1)];
  e->id = id;
  e->format = format;
  e->name.assign(name);
  ++t.next;
  t.map.emplace(MetaKey{e->name, format}, e);
  e_ = e;
}

ZOTechMeta ZOTechMeta::FromId(uint32_t id) {
  if (id == 0) return ZOTechMeta();
  ZOTechMetaEntry* chunk = Table().chunks[id >> kChunkBits].load(std::memory_order_acquire);
  if (chunk == nullptr) return ZOTechMeta();
  const ZOTechMetaEntry* e = &chunk[id & (kChunkSize - 1)];
  // An id not given yet reads a blank entry (id 0): the default descriptor.
  return e->id == id ? ZOTechMeta(e) : ZOTechMeta();
}
