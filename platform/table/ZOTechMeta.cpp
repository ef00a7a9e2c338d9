// ZOTechMeta: interned column descriptors.
//
// Every (name, format) seen gets one entry, allocated once and never freed,
// in a process-wide table. The table is keyed by a view of the entry's own
// name, so looking up a known descriptor allocates nothing.
#include "ZOTechMeta.h"

#include <mutex>
#include <unordered_map>

struct ZOTechMetaEntry {
  std::string name;
  int format;
};

namespace {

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
  auto* e = new ZOTechMetaEntry{std::string(name), format};
  t.map.emplace(MetaKey{e->name, format}, e);
  e_ = e;
}

std::string_view ZOTechMeta::Name() const { return e_ ? std::string_view(e_->name) : std::string_view(); }

int ZOTechMeta::GetFormat() const { return e_ ? e_->format : ZOTFormatNone; }
