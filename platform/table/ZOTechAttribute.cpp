// ZOTechAttribute: a record holding typed values in insertion order.
//
// A record keeps all its values in one buffer: slots (descriptor id, then
// size and type, as two varints: two or three bytes for a usual value) fill
// it from the front, the values' bytes from the back, each new value below
// the previous one. The value of slot k thus starts back_k = size_0 + ... +
// size_k bytes before the end of the buffer, which stays true when the buffer
// grows (the back is copied to the new end) and is summed up by the same
// linear scan that finds the slot. A value replaced by one of another size or
// type lays the record out again, so the buffer never holds dead bytes.
#include "ZOTechAttribute.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ZOTMutex.h"
#include "ZOTechArena.h"
#include "ZOTechSetOfChar.h"

ZOTechAttribute::~ZOTechAttribute() {
  FreeBuffer();
  if (shared_) shared_->Release();
  if (ownsName_) delete name_;
}

namespace {

// The shared copies of record names, never freed (records may be released
// during static destruction). Bounded: past kMaxNames distinct names a
// record keeps its own copy. Every thread that makes records looks names up
// here, so a lookup takes no lock: the table is open addressing over atomic
// pointers, twice as many as the names it may hold; a name is only ever added
// (a slot goes once from null to its copy), and a copy is whole before its
// slot is published.
struct NameTable {
  static constexpr size_t kMaxNames = 1 << 16;
  static constexpr size_t kSlots = 2 * kMaxNames;
  std::atomic<const std::string*> slots[kSlots];
  std::atomic<size_t> count{0};  // slots taken, or being taken
};
constinit NameTable g_names;  // zeroed pages, touched only where names land

// Builds a record in `block`, with the bytes after it as its room; gives the
// block back (with `undo`) when the name cannot be copied.
template <class Undo>
ZOTechAttribute* PlaceWithRoom(void* block, std::string_view name, Undo&& undo) {
  try {
    return new (block) ZOTechAttribute(name);
  } catch (...) {
    undo();
    throw;
  }
}

}  // namespace

const std::string* ZOTechAttribute::HoldName(std::string_view name, bool& owned) {
  owned = false;
  static const std::string* const kNoName = new std::string;  // never freed, as the table
  if (name.empty()) return kNoName;
  // The rows of a set mostly bear one name: the last one held by this thread
  // is tried before the table.
  thread_local const std::string* last = nullptr;
  if (last && *last == name) return last;
  const size_t mask = NameTable::kSlots - 1;
  for (size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask) {
    const std::string* held = g_names.slots[i].load(std::memory_order_acquire);
    if (held == nullptr) {
      // Not held: a place in the count first, then this slot, unless another
      // thread fills it meanwhile.
      if (g_names.count.fetch_add(1, std::memory_order_relaxed) >= NameTable::kMaxNames) {
        g_names.count.fetch_sub(1, std::memory_order_relaxed);
        break;
      }
      std::unique_ptr<std::string> fresh;
      try {
        fresh = std::make_unique<std::string>(name);
      } catch (const std::bad_alloc&) {
        g_names.count.fetch_sub(1, std::memory_order_relaxed);
        throw;
      }
      if (g_names.slots[i].compare_exchange_strong(held, fresh.get(), std::memory_order_release,
                                                   std::memory_order_acquire)) {
        last = fresh.release();
        return last;
      }
      g_names.count.fetch_sub(1, std::memory_order_relaxed);
    }
    if (*held == name) {
      last = held;
      return last;
    }
  }
  const std::string* own = new std::string(name);  // the table is full: an own copy
  owned = true;
  return own;
}

ZOTechAttribute* ZOTechAttribute::NewWithRoom(std::string_view name, size_t bytes) {
  return NewWithRoom(name, bytes, nullptr);
}

ZOTechAttribute* ZOTechAttribute::NewWithRoom(std::string_view name, size_t bytes,
                                              ZOTechArena* arena) {
  if (bytes > UINT32_MAX) throw std::bad_alloc();
  const size_t size = sizeof(ZOTechAttribute) + bytes;
  uint16_t place = 0;
  if (void* block = arena ? arena->Allocate(size, place) : nullptr) {
    ZOTechAttribute* r =
        PlaceWithRoom(block, name, [block, place, size] { ZOTechArena::Free(block, place, size); });
    r->GiveRoom(bytes);
    r->placeOrFilter_ = place;
    r->arena_ = true;
    return r;
  }
  void* block = ::operator new(size);
  ZOTechAttribute* r = PlaceWithRoom(block, name, [block] { ::operator delete(block); });
  r->GiveRoom(bytes);
  return r;
}

ZOTechAttribute* ZOTechAttribute::NewCompactCopy(const ZOTechAttribute& source,
                                                 ZOTechArena* arena) {
  const size_t need = size_t{source.slotBytes_} + source.used_;
  ZOTechAttribute* r = NewWithRoom(std::string_view(*source.name_), need, arena);
  if (source.shared_) r->ShareValues(source.shared_);
  if (source.slotBytes_) std::memcpy(r->buf_, source.buf_, source.slotBytes_);
  if (source.used_) {
    std::memcpy(r->buf_ + r->cap_ - source.used_, source.buf_ + source.cap_ - source.used_,
                source.used_);
  }
  r->slotBytes_ = source.slotBytes_;
  r->used_ = source.used_;
  r->nslots_ = source.nslots_;
  r->key_ = source.key_;
  if (!r->arena_) r->placeOrFilter_ = source.arena_ ? r->Filter() : source.placeOrFilter_;
  return r;
}

ZOTechAttribute* ZOTechAttribute::NewWithRoom(std::string_view name, size_t bytes,
                                              const std::nothrow_t&) {
  if (bytes > UINT32_MAX) return nullptr;
  void* block = ::operator new(sizeof(ZOTechAttribute) + bytes, std::nothrow);
  if (!block) return nullptr;
  ZOTechAttribute* r = PlaceWithRoom(block, name, [block] { ::operator delete(block); });
  r->GiveRoom(bytes);
  return r;
}

void ZOTechAttribute::operator delete(ZOTechAttribute* p, std::destroying_delete_t) {
  const uint16_t place = p->arena_ ? p->placeOrFilter_ : 0;
  // A room whose values moved out was retired then: only the object and a
  // room still in use remain to give back.
  const size_t bytes = sizeof(ZOTechAttribute) + (p->inline_ ? p->cap_ : 0);
  p->~ZOTechAttribute();
  if (place != 0) {
    ZOTechArena::Free(p, place, bytes);
  } else {
    ::operator delete(p);
  }
}

void ZOTechAttribute::GiveRoom(size_t bytes) {
  buf_ = reinterpret_cast<char*>(this) + sizeof(ZOTechAttribute);
  cap_ = static_cast<uint32_t>(bytes);
  inline_ = true;
}

void ZOTechAttribute::FreeBuffer() {
  if (!inline_) {
    ::operator delete(buf_);
  } else if (arena_) {
    ZOTechArena::Retire(buf_, cap_);
  }
  buf_ = nullptr;
  cap_ = 0;
  inline_ = false;
}

void ZOTechAttribute::TakeLayout(ZOTechAttribute& from) {
  FreeBuffer();
  buf_ = from.buf_;
  cap_ = from.cap_;
  inline_ = from.inline_;
  slotBytes_ = from.slotBytes_;
  used_ = from.used_;
  nslots_ = from.nslots_;
  if (!arena_) placeOrFilter_ = from.arena_ ? Filter() : from.placeOrFilter_;
  from.buf_ = nullptr;
  from.cap_ = 0;
  from.inline_ = false;
  from.slotBytes_ = from.used_ = from.nslots_ = 0;
  if (!from.arena_) from.placeOrFilter_ = 0;
}

bool ZOTechAttribute::ShareValues(ZOTechAttribute* shared) {
  if (!shared || shared == this || shared->shared_ || shared_ || nslots_ != 0) return false;
  shared->AddRef();
  shared_ = shared;
  return true;
}

const ZOTechAttribute* ZOTechAttribute::Holder(const ZOTechMeta& m, Slot& slot,
                                               uint32_t& back) const {
  if (Find(m, slot, back)) return this;
  if (shared_ && shared_->Find(m, slot, back)) return shared_;
  return nullptr;
}

bool ZOTechAttribute::Unshare() {
  if (!shared_) return true;
  ZOTechAttribute fresh(std::string_view{});
  const size_t capacity = shared_->slotBytes_ + shared_->used_ + slotBytes_ + used_;
  if (capacity > UINT32_MAX) return false;
  fresh.Regrow(capacity);
  VisitValues([&fresh](uint32_t meta, uint8_t type, std::string_view v) {
    fresh.Append(meta, type, v.data(), static_cast<uint32_t>(v.size()));
  });
  TakeLayout(fresh);
  shared_->Release();
  shared_ = nullptr;
  return true;
}

namespace {

// The interned key lists, numbered from 1 by their place + 1. Entries are
// written once, under the lock, before their number is handed out, and
// never change: readers load them without the lock.
struct KeyLists {
  ZOTMutex mu;
  std::atomic<uint32_t> count{0};
  std::atomic<const std::vector<ZOTechMeta>*> lists[ZOTechAttribute::kMaxKeyLists];
};

// Never destroyed: records may be released during static destruction.
KeyLists& Keys() {
  static KeyLists* keys = new KeyLists();
  return *keys;
}

}  // namespace

const std::vector<ZOTechMeta>* ZOTechAttribute::InternPrimaryKey(const ZOTListValZOTechMeta& keys) {
  KeyLists& table = Keys();
  ZOTMutexLock lock(table.mu);
  const uint32_t n = table.count.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) {
    const std::vector<ZOTechMeta>* list = table.lists[i].load(std::memory_order_relaxed);
    if (*list == keys.Items()) return list;
  }
  if (n == kMaxKeyLists) throw std::bad_alloc();
  const auto* list = new std::vector<ZOTechMeta>(keys.Items());
  table.lists[n].store(list, std::memory_order_release);
  table.count.store(n + 1, std::memory_order_release);
  return list;
}

uint16_t ZOTechAttribute::KeyNumber(const std::vector<ZOTechMeta>* interned) {
  if (!interned) return 0;
  // The rows of a set mostly take one key list: the last one numbered by
  // this thread is tried first.
  thread_local const std::vector<ZOTechMeta>* last = nullptr;
  thread_local uint16_t lastNumber = 0;
  if (interned == last) return lastNumber;
  KeyLists& table = Keys();
  for (;;) {
    const uint32_t n = table.count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
      if (table.lists[i].load(std::memory_order_acquire) == interned) {
        last = interned;
        lastNumber = static_cast<uint16_t>(i + 1);
        return lastNumber;
      }
    }
    // A list not from InternPrimaryKey: its content is interned.
    ZOTListValZOTechMeta copy;
    for (const ZOTechMeta& m : *interned) copy.Append(m);
    interned = InternPrimaryKey(copy);
  }
}

const std::vector<ZOTechMeta>* ZOTechAttribute::PrimaryKey() const {
  if (key_ == 0) return nullptr;
  return Keys().lists[key_ - 1].load(std::memory_order_acquire);
}

uint16_t ZOTechAttribute::Filter() const {
  uint16_t filter = 0;
  VisitOwnValues(
      [&filter](uint32_t meta, uint8_t, std::string_view) { filter |= FilterBit(meta); });
  return filter;
}

bool ZOTechAttribute::Find(const ZOTechMeta& m, Slot& slot, uint32_t& back) const {
  const uint32_t id = m.Id();
  if (!arena_ && (placeOrFilter_ & FilterBit(id)) == 0) return false;
  const char* p = buf_;
  const char* const end = buf_ + slotBytes_;
  uint32_t sum = 0;
  while (p < end) {
    const Slot s = NextSlot(p);
    sum += s.size;
    if (s.meta == id) {
      slot = s;
      back = sum;
      return true;
    }
  }
  return false;
}

// Moves the slots and the back to a buffer of `capacity` bytes.
void ZOTechAttribute::Regrow(size_t capacity) {
  char* fresh = capacity ? static_cast<char*>(::operator new(capacity)) : nullptr;
  if (slotBytes_) std::memcpy(fresh, buf_, slotBytes_);
  if (used_) std::memcpy(fresh + capacity - used_, buf_ + cap_ - used_, used_);
  FreeBuffer();
  buf_ = fresh;
  cap_ = static_cast<uint32_t>(capacity);
}

bool ZOTechAttribute::Reserve(size_t slotBytes, size_t bytes) {
  size_t need = slotBytes_ + slotBytes + used_ + bytes;
  if (need <= cap_) return true;
  if (need > UINT32_MAX) return false;
  // Grow by doubling, so that a record built value by value costs few moves.
  size_t grown = static_cast<size_t>(cap_) * 2;
  size_t capacity = need > grown ? need : grown;
  if (capacity < 48) capacity = 48;
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  Regrow(capacity);
  return true;
}

bool ZOTechAttribute::ReserveValues(size_t values, size_t bytes) {
  if (values > UINT32_MAX / 3 || bytes > UINT32_MAX) return false;  // Reserve's sum cannot wrap
  try {
    return Reserve(values * 3, bytes);
  } catch (const std::bad_alloc&) {
    return false;  // Regrow changes nothing before its allocation succeeds
  }
}

void ZOTechAttribute::ShrinkToFit() {
  size_t need = slotBytes_ + used_;
  if (need < cap_) Regrow(need);
}

long ZOTechAttribute::Put(const ZOTechMeta& m, uint8_t type, const void* bytes, size_t n,
                          int replace) {
  if (n > kMaxValueSize) return -1;
  Slot found;
  uint32_t back = 0;
  if (!Find(m, found, back)) {
    if (shared_ && shared_->Find(m, found, back)) {
      if (!replace) return 1;
      // The value to replace is shared: own copies first.
      ZOTRef<ZOTechAttribute> keep = ZOTRef<ZOTechAttribute>::Share(shared_);
      const std::string value(static_cast<const char*>(bytes), n);  // may lie in our buffer
      if (!Unshare()) return -1;
      return Put(m, type, value.data(), n, replace);
    }
    if (!Reserve(SlotBytes(m.Id(), static_cast<uint32_t>(n), type), n)) return -1;
    Append(m.Id(), type, bytes, static_cast<uint32_t>(n));
    return 0;
  }
  if (!replace) return 1;
  if (n == found.size && type == found.type) {
    if (n) std::memcpy(buf_ + cap_ - back, bytes, n);
    return 0;
  }
  // Another size or type: the record is laid out again, in the same order,
  // with the new value in the old one's place (rare: replacing setters).
  struct Value {
    uint32_t meta;
    uint8_t type;
    std::string_view bytes;
  };
  std::vector<Value> values;
  values.reserve(nslots_);
  size_t slotBytes = 0, valueBytes = 0;
  VisitOwnValues([&](uint32_t meta, uint8_t t, std::string_view v) {
    if (meta == found.meta) v = std::string_view(static_cast<const char*>(bytes), n), t = type;
    values.push_back(Value{meta, t, v});
    slotBytes += SlotBytes(meta, static_cast<uint32_t>(v.size()), t);
    valueBytes += v.size();
  });
  const size_t capacity = slotBytes + valueBytes;
  if (capacity > UINT32_MAX) return -1;
  // The new value may lie in this record's own buffer: build aside.
  ZOTechAttribute fresh(std::string_view{});
  fresh.Regrow(capacity);
  for (const Value& v : values) {
    fresh.Append(v.meta, v.type, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
  }
  TakeLayout(fresh);
  return 0;
}

ZOTechSchema ZOTechAttribute::GetSchema() const {
  ZOTListValZOTechMeta roles;
  ZOTRawCollint flags;
  VisitValues([&](uint32_t meta, uint8_t, std::string_view) {
    roles.Append(ZOTechMeta::FromId(meta));
    flags.Append(1);
  });
  return ZOTechSchema(ZOTUnicodeString(*name_), roles, flags);
}

ZOTechMeta ZOTechAttribute::GetRole(int i) const {
  if (i < 1 || i > SizeOfValue()) return ZOTechMeta();
  const char* p = buf_;
  Slot s{};
  if (shared_) {
    if (i <= static_cast<int>(shared_->nslots_)) return shared_->GetRole(i);
    i -= static_cast<int>(shared_->nslots_);
  }
  for (int k = 0; k < i; ++k) s = NextSlot(p);
  return ZOTechMeta::FromId(s.meta);
}

long ZOTechAttribute::GetUnicode(const ZOTechMeta& m, ZOTUnicodeString& out, int) const {
  Slot s;
  uint32_t back;
  const ZOTechAttribute* h = Holder(m, s, back);
  if (!h || s.type != ZOTFormatUnicode) return 1;
  out = ZOTUnicodeString(std::string_view(h->ValueAt(back), s.size));
  return 0;
}

long ZOTechAttribute::GetLong(const ZOTechMeta& m, long long& out, int) const {
  Slot s;
  uint32_t back;
  const ZOTechAttribute* h = Holder(m, s, back);
  if (!h || s.type != ZOTFormatLong) return 1;
  std::memcpy(&out, h->ValueAt(back), sizeof out);
  return 0;
}

long ZOTechAttribute::GetDouble(const ZOTechMeta& m, double& out, int) const {
  Slot s;
  uint32_t back;
  const ZOTechAttribute* h = Holder(m, s, back);
  if (!h || s.type != ZOTFormatDouble) return 1;
  std::memcpy(&out, h->ValueAt(back), sizeof out);
  return 0;
}

long ZOTechAttribute::GetTechValue(const ZOTechMeta& m, ZOTUnicodeString* out) const {
  if (out) out->Empty();
  std::string_view v;
  if (!FindText(m, v)) return 1;
  if (out) *out = ZOTUnicodeString(v);
  return 0;
}

bool ZOTechAttribute::FindText(const ZOTechMeta& m, std::string_view& view) const {
  Slot s;
  uint32_t back;
  const ZOTechAttribute* h = Holder(m, s, back);
  if (!h || s.type != ZOTFormatUnicode) return false;
  view = std::string_view(h->ValueAt(back), s.size);
  return true;
}

bool ZOTechAttribute::HasValue(const ZOTechMeta& m) const {
  Slot s;
  uint32_t back;
  return Holder(m, s, back) != nullptr;
}

long ZOTechAttribute::SetUnicode(const ZOTechMeta& m, std::string_view value, int replace) {
  return Put(m, ZOTFormatUnicode, value.data(), value.size(), replace);
}

long ZOTechAttribute::SetLong(const ZOTechMeta& m, long long value, int replace) {
  return Put(m, ZOTFormatLong, &value, sizeof value, replace);
}

long ZOTechAttribute::SetDouble(const ZOTechMeta& m, double value, int replace) {
  return Put(m, ZOTFormatDouble, &value, sizeof value, replace);
}

long ZOTechAttribute::CopyTechValue(const ZOTechAttribute& source, int) {
  if (&source == this) return 0;
  if (nslots_ == 0 && !shared_) {
    // A new copy: the source's layout as it is, in one exact buffer, sharing
    // what the source shares.
    if (source.shared_) ShareValues(source.shared_);
    if (source.slotBytes_ + source.used_ == 0) return 0;
    Regrow(source.slotBytes_ + source.used_);
    std::memcpy(buf_, source.buf_, source.slotBytes_);
    std::memcpy(buf_ + cap_ - source.used_, source.buf_ + source.cap_ - source.used_, source.used_);
    slotBytes_ = source.slotBytes_;
    used_ = source.used_;
    nslots_ = source.nslots_;
    if (!arena_) placeOrFilter_ = source.arena_ ? Filter() : source.placeOrFilter_;
    return 0;
  }
  long rc = 0;
  source.VisitValues([&](uint32_t meta, uint8_t type, std::string_view v) {
    if (rc >= 0) rc = Put(ZOTechMeta::FromId(meta), type, v.data(), v.size(), 1);
  });
  return rc < 0 ? rc : 0;
}

void ZOTechAttribute::SaveAsTextual(ZOTechSetOfChar& out, int, int) const {
  out.Fill(std::string_view(*name_));
  out.Fill('{');
  bool first = true;
  VisitValues([&](uint32_t meta, uint8_t type, std::string_view v) {
    if (!first) out.Fill(';');
    first = false;
    out.Fill(ZOTechMeta::FromId(meta).Name());
    out.Fill('=');
    char buf[64];
    if (type == ZOTFormatUnicode) {
      out.Fill(v);
    } else if (type == ZOTFormatLong) {
      long long x;
      std::memcpy(&x, v.data(), sizeof x);
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      out.Fill(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    } else {
      double x;
      std::memcpy(&x, v.data(), sizeof x);
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      out.Fill(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
  });
  out.Fill('}');
}
