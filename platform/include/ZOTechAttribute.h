// ZOTechAttribute: a record of the table library: a name and one typed value
// per column descriptor, kept in insertion order.
//
// Values are text (format 5), signed 64-bit integers (format 2) or doubles
// (format 3); the value's type is the accessor's, whatever the descriptor's
// format says. A record holds at most one value per descriptor.
//
// Getters return 0 when the record holds a value of that type under the
// descriptor (and give it), non-zero otherwise (the output is left as it was,
// except GetTechValue, which empties it first).
//
// The last argument of the setters says what happens when a value is already
// held under an equal descriptor: 1 replaces it, 0 keeps it. Setters return 0
// when the record now holds the given value, 1 when an earlier one was kept,
// and a negative value (nothing changed) for a text over 256 MiB.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ZOTCoding.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTUnicodeString.h"
#include "ZOTechGet.h"
#include "ZOTechMeta.h"
#include "ZOTechSchema.h"

class ZOTechArena;
class ZOTechSetOfChar;

class ZOTechAttribute : public ZOTechGet {
 public:
  explicit ZOTechAttribute(const ZOTUnicodeString& name) : ZOTechAttribute(name.View()) {}
  explicit ZOTechAttribute(std::string_view name) {
    bool owned;
    name_ = HoldName(name, owned);
    ownsName_ = owned;
  }
  // Literal and std::string names would be ambiguous between the two above.
  explicit ZOTechAttribute(const char* name)
      : ZOTechAttribute(std::string_view(name ? name : "")) {}
  explicit ZOTechAttribute(const std::string& name) : ZOTechAttribute(std::string_view(name)) {}
  ~ZOTechAttribute() override;

  // A record made in one allocation with room for `bytes` bytes of slots and
  // values (a record read whole: one allocation instead of two, and no
  // slack). Released like any other. Throws std::bad_alloc.
  static ZOTechAttribute* NewWithRoom(std::string_view name, size_t bytes);
  // The same, giving null when the memory cannot be had (as a
  // `new (std::nothrow)` record does).
  static ZOTechAttribute* NewWithRoom(std::string_view name, size_t bytes, const std::nothrow_t&);
  // The same, placed in `arena` when it has room (see ZOTechArena), else
  // on its own; `arena` may be null. The record is independent of the arena
  // and of its neighbours there. Throws std::bad_alloc.
  static ZOTechAttribute* NewWithRoom(std::string_view name, size_t bytes, ZOTechArena* arena);
  // A copy of `source` in one allocation of the exact size (in `arena` when
  // it has room; `arena` may be null): its values as they lie, sharing what
  // it shares, under its name and key list. For a record built value by
  // value with room to spare, that is kept for long. Throws std::bad_alloc.
  static ZOTechAttribute* NewCompactCopy(const ZOTechAttribute& source, ZOTechArena* arena);
  // A record gives its memory back where it got it: to its arena, or to the
  // global operator delete.
  static void operator delete(ZOTechAttribute* p, std::destroying_delete_t);
  // Frees a record whose constructor threw after new: with a destroying
  // operator delete declared, the global forms are never looked up.
  static void operator delete(void* p) { ::operator delete(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

  ZOTechAttribute* IsAttribute() override { return this; }
  // Whether the record lies in a ZOTechArena block (its memory goes back
  // there when it goes).
  bool InArena() const { return arena_; }

  // The record's name.
  const std::string& Name() const { return *name_; }
  ZOTUnicodeString GetSchemaName() const { return ZOTUnicodeString(*name_); }

  // The record's roles: its descriptors in insertion order, under its name.
  ZOTechSchema GetSchema() const;
  int SizeOfValue() const { return static_cast<int>(nslots_ + (shared_ ? shared_->nslots_ : 0)); }
  // 1-based descriptor of the i-th value.
  ZOTechMeta GetRole(int i) const;

  long GetUnicode(const ZOTechMeta& m, ZOTUnicodeString& out, int = 0) const;
  long GetLong(const ZOTechMeta& m, long long& out, int = 0) const;
  long GetDouble(const ZOTechMeta& m, double& out, int = 0) const;
  // Text under `m`, or empty. Returns 0 when a text was held.
  long GetTechValue(const ZOTechMeta& m, ZOTUnicodeString* out) const;
  // A view of the text under `m` (valid until the record changes), or null.
  bool FindText(const ZOTechMeta& m, std::string_view& view) const;
  bool HasValue(const ZOTechMeta& m) const;
  // Calls visit(descriptor id, type, bytes) for every value in insertion
  // order, where bytes are a text's bytes or the 8 bytes of a number: one
  // pass over a record instead of one look-up per column. The views are
  // valid until the record changes.
  template <class Visit>
  void VisitValues(Visit&& visit) const {
    if (shared_) shared_->VisitOwnValues(visit);
    VisitOwnValues(visit);
  }

  // Shares the values of `shared` (which takes one more reference): they
  // stand first in this record, before its own, without a copy, so that the
  // many records of a log that begin with the same values (a CSI row's key
  // values) hold them once. Only for a record that holds no value yet, and a
  // `shared` record that shares none itself and no longer changes. A setter
  // that replaces a shared value first gives the record its own copy of all
  // of them. Returns false (nothing changed) when the conditions do not hold.
  bool ShareValues(ZOTechAttribute* shared);

  long SetUnicode(const ZOTechMeta& m, std::string_view value, int replace);
  long SetUnicode(const ZOTechMeta& m, const char* value, int replace) {
    return SetUnicode(m, std::string_view(value ? value : ""), replace);
  }
  long SetUnicode(const ZOTechMeta& m, const ZOTUnicodeString& value, int replace) {
    return SetUnicode(m, value.View(), replace);
  }
  // Adds a text under `m` without looking for a value held under it: only
  // for a caller that knows the record (its shared values included) holds
  // none, as a parse whose columns are all distinct does. Returns 0, or a
  // negative value for a text over 256 MiB.
  long AppendUnicode(const ZOTechMeta& m, std::string_view value) {
    const size_t n = value.size();
    if (n > kMaxValueSize) return -1;
    const uint32_t id = m.Id();
    const size_t room = SlotBytes(id, static_cast<uint32_t>(n), ZOTFormatUnicode);
    if (slotBytes_ + room + used_ + n > cap_ && !Reserve(room, n)) return -1;
    Append(id, ZOTFormatUnicode, value.data(), static_cast<uint32_t>(n));
    return 0;
  }
  long SetLong(const ZOTechMeta& m, long long value, int replace);
  long SetDouble(const ZOTechMeta& m, double value, int replace);
  // Adds a value, keeping one already held (as the setters with 0).
  long AddValue(const ZOTechMeta& m, const ZOTUnicodeString* value) {
    return SetUnicode(m, *value, 0);
  }
  long AddValue(const ZOTechMeta& m, const long long* value) { return SetLong(m, *value, 0); }

  // Copies every value of `source` into this record (setters with 1).
  long CopyTechValue(const ZOTechAttribute& source, int);

  // A size hint: makes room for `values` more values holding `bytes` more
  // bytes in all (three bytes of slot per value, as for values under 2 KB
  // of the first 128 descriptors), so that a record whose size is known is
  // built with one allocation. Returns false, with nothing changed, when the
  // room cannot be had (past the record's 4 GB, or no memory); never throws.
  bool ReserveValues(size_t values, size_t bytes);

  // Keys the record by its values under `keys` (see ZOTechAttributePrimaryKey).
  // Throws std::bad_alloc.
  void SetPrimaryKey(const ZOTListValZOTechMeta& keys) { key_ = KeyNumber(InternPrimaryKey(keys)); }
  // The same with a key list interned once for many records (null: no key).
  void SetPrimaryKey(const std::vector<ZOTechMeta>* interned) { key_ = KeyNumber(interned); }
  const std::vector<ZOTechMeta>* PrimaryKey() const;
  // The one copy of a key list's content, kept for the life of the process
  // (key lists are few, at most kMaxKeyLists: records keep its number, not a
  // copy). Throws std::bad_alloc when the lists are too many.
  static const std::vector<ZOTechMeta>* InternPrimaryKey(const ZOTListValZOTechMeta& keys);
  static constexpr uint32_t kMaxKeyLists = (1u << 13) - 1;

  // Appends a one-line readable form: name{key=value;...}. The two integer
  // arguments are accepted for compatibility.
  void SaveAsTextual(ZOTechSetOfChar& out, int, int) const;

 private:
  friend struct ZOTechSetCodec;  // the saved form of sets reads and builds slots directly

  // The values' descriptors, sizes and types are kept as slots at the front
  // of buf_, each two varints: the descriptor's id, then size << 3 | type
  // (two or three bytes for a usual value); the values' bytes fill the back,
  // in the same order, so that a value's place is the sum of the sizes up to
  // it (see ZOTechAttribute.cpp).
  struct Slot {
    uint32_t meta;  // ZOTechMeta::Id()
    uint32_t size;
    uint8_t type;
  };
  static constexpr uint32_t kMaxValueSize = (1u << 28) - 1;
  static constexpr size_t kMaxSlotBytes = 10;  // two varints of 32 bits
  static size_t SlotBytes(uint32_t meta, uint32_t size, uint8_t type) {
    return ZOTVarint32Length(meta) + ZOTVarint32Length(size << 3 | type);
  }
  // Decodes the slot at p and moves p past it.
  static Slot NextSlot(const char*& p) {
    Slot s;
    s.meta = ZOTDecodeVarint32(p);
    const uint32_t sizeType = ZOTDecodeVarint32(p);
    s.size = sizeType >> 3;
    s.type = static_cast<uint8_t>(sizeType & 7);
    return s;
  }
  // The bit of the filter that a descriptor id sets.
  static uint16_t FilterBit(uint32_t meta) { return static_cast<uint16_t>(1u << (meta & 15)); }
  // The filter of the values held, computed from the slots.
  uint16_t Filter() const;
  // Sets the filter of a record whose slots were written directly (a record
  // in an arena has none).
  void SetFilter(uint16_t filter) {
    if (!arena_) placeOrFilter_ = filter;
  }
  // The first byte of a value that starts `back` bytes before the end of buf_.
  const char* ValueAt(uint32_t back) const { return buf_ + cap_ - back; }
  // The value under `m`: false when none, else its slot and the distance from
  // the end of buf_ to its first byte.
  bool Find(const ZOTechMeta& m, Slot& slot, uint32_t& back) const;
  long Put(const ZOTechMeta& m, uint8_t type, const void* bytes, size_t n, int replace);
  // Copies the `n` bytes of a value. Values are mostly a few bytes: those
  // of up to 16 are moved by a few fixed-size loads and stores (which may
  // overlap, never reaching past either end) instead of a call.
  static void CopyValue(char* to, const void* from, size_t n) {
    const char* src = static_cast<const char*>(from);
    if (n > 16) {
      std::memcpy(to, src, n);
    } else if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, src, 8);
      std::memcpy(&tail, src + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, src, 4);
      std::memcpy(&tail, src + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
      const char first = src[0], middle = src[n / 2], last = src[n - 1];
      to[0] = first;
      to[n / 2] = middle;
      to[n - 1] = last;
    }
  }
  // Appends a value under a descriptor the record does not hold, room made.
  // Inline: a parse and a read-back call it for every value.
  void Append(uint32_t meta, uint8_t type, const void* bytes, uint32_t n) {
    used_ += n;
    CopyValue(buf_ + cap_ - used_, bytes, n);
    AppendSlot(meta, n << 3 | type);
  }
  // Appends the slot of a value whose bytes the caller places, room made.
  void AppendSlot(uint32_t meta, uint32_t sizeType) {
    char* p = ZOTEncodeVarint32(buf_ + slotBytes_, meta);
    p = ZOTEncodeVarint32(p, sizeType);
    slotBytes_ = static_cast<uint32_t>(p - buf_);
    ++nslots_;
    if (!arena_) placeOrFilter_ |= FilterBit(meta);
  }
  // Like Find, searching the shared values too: the record holding the value
  // (this one or the shared one), or null.
  const ZOTechAttribute* Holder(const ZOTechMeta& m, Slot& slot, uint32_t& back) const;
  // Own copies of the shared values, in front of the own ones.
  bool Unshare();
  template <class Visit>
  void VisitOwnValues(Visit&& visit) const {
    const char* p = buf_;
    const char* const end = buf_ + slotBytes_;
    uint32_t back = 0;
    while (p < end) {
      const Slot slot = NextSlot(p);
      back += slot.size;
      visit(slot.meta, slot.type, std::string_view(ValueAt(back), slot.size));
    }
  }
  // The name as held: the one shared copy of that text (many records bear
  // the same few names), or the record's own copy when the shared copies are
  // too many or cannot be had (`owned` tells). Throws std::bad_alloc.
  static const std::string* HoldName(std::string_view name, bool& owned);
  // Makes room for `slotBytes` more slot bytes and `bytes` more value bytes.
  bool Reserve(size_t slotBytes, size_t bytes);
  // Gives back the unused room (records read whole are kept exact).
  void ShrinkToFit();
  void Regrow(size_t capacity);
  // Takes the `bytes` after the object, in its own allocation, as its buffer.
  void GiveRoom(size_t bytes);
  // Frees the buffer unless it lies in the record's own allocation.
  void FreeBuffer();
  // Takes over the buffer and layout of `from`, a record built aside.
  void TakeLayout(ZOTechAttribute& from);
  // The number held in key_ for an interned key list (0 for null). Throws
  // std::bad_alloc when a list not yet interned cannot be.
  static uint16_t KeyNumber(const std::vector<ZOTechMeta>* interned);

  // 56 bytes on common ABIs: the counts are 32 bits, the key list is a
  // number and the flags are bits (a CSI row read back is mostly this object).
  uint32_t cap_ = 0;  // first: it fits in the tail of the base on common ABIs
  char* buf_ = nullptr;
  const std::string* name_;
  ZOTechAttribute* shared_ = nullptr;  // values standing first, one reference held
  uint32_t nslots_ = 0;
  uint32_t used_ = 0;       // value bytes at the back of buf_
  uint32_t slotBytes_ = 0;  // slot bytes at the front of buf_
  // A record in a ZOTechArena block keeps its place there in these bits;
  // any other record keeps a filter of its descriptors (FilterBit) that
  // makes a miss cheap, as when a record is built value by value.
  uint16_t placeOrFilter_ = 0;
  uint16_t key_ : 13 = 0;      // the interned key list's number, 0 for none
  uint16_t inline_ : 1 = 0;    // buf_ lies in this record's allocation (NewWithRoom)
  uint16_t ownsName_ : 1 = 0;  // name_ is the record's own copy
  uint16_t arena_ : 1 = 0;     // placeOrFilter_ is a ZOTechArena place
};
