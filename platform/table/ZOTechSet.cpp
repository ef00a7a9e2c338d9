// ZOTechSet: a set of records and sets, and its saved binary form.
//
// Saved form (little endian), as written into the stream:
//   U32 magic "ZTSE", U32 version, U32 length of the body, body
//   body   := U32 descriptor count, descriptor*, set
//   descriptor := Text name, U32 format
//   set    := Text name, U32 element count, element*
//   element:= U8 tag (1 record, 2 set), then record or set
//   record := Text name, U32 value count, value*
//   value  := U32 descriptor index, U8 type,
//             payload (type 5: Text; types 2 and 3: 8 bytes)
//   Text   := U32 length, bytes
// Each descriptor is written once, in the table ahead of the set, so that
// values cost a few bytes and reading interns every name once. Nested sets
// are limited to kMaxDepth levels, on both sides.
//
// Version 3, written when records below the set share values (a CSI row's
// key values, ZOTechAttribute::ShareValues), saves each shared group once and
// the records compactly, numbers and lengths as varints (V, at most 5 bytes):
//   body   := U32 descriptor count, descriptor*, U32 shared count, record*, set
//   record := V name length, name, V shared (0 none, else its index + 1),
//             V value count, value*      (the record's own values)
//   value  := V descriptor index, U8 type,
//             payload (type 5: V length, bytes; types 2 and 3: 8 bytes)
// the shared groups being records in the version-2 form.
//
// Version 4, the one written, puts the tables after the set, so that the
// records are written in one pass that numbers descriptors and shared groups
// as it meets them, and saves each record's values as one block, as they lie
// in the record (ZOTechAttribute.h):
//   body   := U32 offset of the shared groups, U32 offset of the descriptors
//             (from the body's start), set, U32 shared count, record*,
//             U32 descriptor count, descriptor*
//   record := V name length, name, V shared (0 none, else its index + 1),
//             V value count, slot*, the values' bytes
//   slot   := V descriptor index, V size << 3 | type
// the values' bytes being those of every value, in the record's order (the
// last value first), their sizes those of the slots. The shared groups are
// records in the same form, sharing none. Versions 2 and 3 are still read.
#include "ZOTechSet.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ZOTCoding.h"
#include "ZOTMathStream.h"
#include "ZOTechArena.h"
#include "ZOTechAttribute.h"

// Records hold numbers as their native bytes, which are saved and read as
// they lie: the saved form's little-endian numbers.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kSetMagic = 0x4553545Au;  // "ZTSE"
constexpr uint32_t kSetVersion = 2;
constexpr uint32_t kSetVersionShared = 3;  // with a table of shared values
constexpr uint32_t kSetVersionBlock = 4;   // each record's values as one block
constexpr int kMaxDepth = 64;
constexpr uint8_t kTagRecord = 1;
constexpr uint8_t kTagSet = 2;
// Smallest encodings, used to bound counts by the bytes left.
constexpr size_t kMinElement = 1 + 4 + 4;
constexpr size_t kMinCompactElement = 1 + 1 + 1 + 1;  // versions 3, 4: tag, name, shared, count
constexpr size_t kMinValue = 4 + 1 + 4;
constexpr size_t kMinCompactValue = 1 + 1 + 1;  // version 3: varint index, type, varint length
constexpr size_t kMinSlot = 1 + 1;              // version 4: varint index, varint size and type
constexpr size_t kMinBlockRecord = 1 + 1 + 1;   // version 4: name, shared, count
constexpr size_t kMinDescriptor = 4 + 4;

void PutText(std::string& out, std::string_view t) {
  ZOTPutFixed32(out, static_cast<uint32_t>(t.size()));
  out.append(t);
}

// A varint of at most 32 bits (5 bytes) read from [p, end) and p moved past
// it: false when it does not end before `end`.
bool GetVarintSlow(const char*& p, const char* end, uint32_t& v) {
  v = 0;
  for (int shift = 0; shift < 35 && p < end; shift += 7) {
    const auto b = static_cast<uint8_t>(*p++);
    if (shift == 28 && b > 0x0F) return false;  // beyond 32 bits
    v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}
inline bool GetVarint(const char*& p, const char* end, uint32_t& v) {
  if (p < end && static_cast<uint8_t>(*p) < 0x80) {  // one byte: most
    v = static_cast<uint8_t>(*p++);
    return true;
  }
  return GetVarintSlow(p, end, v);
}

// A bounds-checked cursor over the saved bytes.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  size_t Left() const { return b_.size() - pos_; }
  bool U8(uint8_t& v) {
    if (Left() < 1) return false;
    v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = ZOTDecodeFixed32(b_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t& v) {
    uint32_t lo, hi;
    if (!U32(lo) || !U32(hi)) return false;
    v = static_cast<uint64_t>(hi) << 32 | lo;
    return true;
  }
  bool Text(std::string_view& t) {
    uint32_t n;
    return U32(n) && Bytes(n, t);
  }
  // A varint of at most 32 bits (5 bytes).
  bool Varint(uint32_t& v) {
    const char* p = Here();
    if (!GetVarint(p, b_.data() + b_.size(), v)) return false;
    pos_ = static_cast<size_t>(p - b_.data());
    return true;
  }
  bool VarText(std::string_view& t) {
    uint32_t n;
    return Varint(n) && Bytes(n, t);
  }
  // The next byte to be read, and the end of the bytes.
  const char* Here() const { return b_.data() + pos_; }
  const char* End() const { return b_.data() + b_.size(); }
  // Moves on to `p`, a place between Here() and End().
  void MoveTo(const char* p) { pos_ = static_cast<size_t>(p - b_.data()); }
  bool Bytes(size_t n, std::string_view& t) {
    if (n > Left()) return false;
    t = b_.substr(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// Releases what it holds unless handed over.
struct ElementBatch {
  std::vector<ZOTechGet*> elems;
  ElementBatch() = default;
  ElementBatch(const ElementBatch&) = delete;
  ElementBatch& operator=(const ElementBatch&) = delete;
  ~ElementBatch() {
    for (ZOTechGet* e : elems) e->Release();
  }
};

}  // namespace

// Reads and builds slots of records directly (friend of ZOTechAttribute).
struct ZOTechSetCodec {
  // The descriptors of a saved form: each id once, numbered in order of
  // first use, as the records are written.
  // Ids below kDenseIds (the usual vocabulary: ids are handed out densely
  // from 1) are looked up in a plain array, one load per value; larger ones
  // in an open-addressing map from id to index, at most half full.
  struct DescriptorTable {
    static constexpr uint32_t kDenseIds = 4096;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> dense;  // index + 1 by id, 0 for none; grown on demand
    std::vector<uint64_t> slots;  // (id + 1) << 32 | index; made on first use

    static size_t Hash(uint32_t id) { return (id * 0x9E3779B1u) >> 7; }
    // The index of `id`, given it if new.
    uint32_t Index(uint32_t id) {
      if (id < kDenseIds && id < dense.size() && dense[id] != 0) return dense[id] - 1;
      return AddOrFind(id);
    }
    uint32_t AddOrFind(uint32_t id) {
      const auto next = static_cast<uint32_t>(ids.size());
      if (id < kDenseIds) {
        if (id >= dense.size())
          dense.resize(std::min<size_t>(kDenseIds, std::max<size_t>(id + 1, dense.size() * 2)), 0);
        ids.push_back(id);
        dense[id] = next + 1;
        return next;
      }
      if (slots.empty()) slots.assign(64, 0);
      if ((ids.size() + 1) * 2 > slots.size()) Rehash(slots.size() * 2);
      const uint64_t key = static_cast<uint64_t>(id) + 1;
      const size_t mask = slots.size() - 1;
      for (size_t at = Hash(id) & mask;; at = (at + 1) & mask) {
        if (slots[at] == 0) {
          slots[at] = key << 32 | next;
          ids.push_back(id);
          return next;
        }
        if (slots[at] >> 32 == key) return static_cast<uint32_t>(slots[at]);
      }
    }
    void Rehash(size_t size) {
      std::vector<uint64_t> fresh(size, 0);
      for (uint64_t e : slots) {
        if (e == 0) continue;
        const uint32_t id = static_cast<uint32_t>((e >> 32) - 1);
        size_t at = Hash(id) & (size - 1);
        while (fresh[at] != 0) at = (at + 1) & (size - 1);
        fresh[at] = e;
      }
      slots.swap(fresh);
    }
  };

  // The shared values of the records below a set (ZOTechAttribute::
  // ShareValues), each saved once, numbered in order of first use.
  struct SharedTable {
    std::vector<const ZOTechAttribute*> records;
    std::unordered_map<const ZOTechAttribute*, uint32_t> index;
    const ZOTechAttribute* last = nullptr;
    uint32_t lastIndex = 0;
    // The index of `r`, given it if new.
    uint32_t Index(const ZOTechAttribute* r) {
      if (r != last) {
        const auto it = index.emplace(r, static_cast<uint32_t>(records.size())).first;
        if (it->second == records.size()) records.push_back(r);
        last = r;
        lastIndex = it->second;
      }
      return lastIndex;
    }
  };

  // False when sets nest below `s` deeper than the limit (a set that holds
  // itself, directly or not, does).
  static bool WithinDepth(const ZOTechSet& s, int depth) {
    if (depth > kMaxDepth) return false;
    for (int i = 0; i < s.SizeOfValue(); ++i) {
      if (ZOTechSet* inner = s[i]->IsASet()) {
        if (!WithinDepth(*inner, depth + 1)) return false;
      }
    }
    return true;
  }

  static void SaveDescriptors(const DescriptorTable& table, std::string& out) {
    ZOTPutFixed32(out, static_cast<uint32_t>(table.ids.size()));
    for (uint32_t id : table.ids) {
      ZOTechMeta m = ZOTechMeta::FromId(id);
      PutText(out, m.Name());
      ZOTPutFixed32(out, static_cast<uint32_t>(m.GetFormat()));
    }
  }

  // Appends the saved form of `r` (without its tag) to `out`: its name, the
  // number of its shared group (0 for none, else index + 1), its own slots
  // with table indexes for ids, then its values' bytes in one copy.
  static bool SaveRecord(const ZOTechAttribute& r, DescriptorTable& table, SharedTable& shared,
                         std::string& out) {
    if (r.name_->size() > UINT32_MAX) return false;
    const uint32_t nameSize = static_cast<uint32_t>(r.name_->size());
    const uint32_t sharedRef = r.shared_ ? shared.Index(r.shared_) + 1 : 0;
    // Room for the most the record can take, then the bytes in place and the
    // string cut to them: one growth per record. A slot takes at most its
    // bytes in the record plus its descriptor's index, which is below the
    // table's size once the record's descriptors are in it.
    const size_t indexBytes = ZOTVarint32Length(
        static_cast<uint32_t>(std::min<size_t>(UINT32_MAX, table.ids.size() + r.nslots_)));
    const size_t room = 3 * 5 + nameSize + r.slotBytes_ + size_t{r.nslots_} * indexBytes + r.used_;
    const size_t start = out.size();
    out.resize(start + room);
    char* p = out.data() + start;
    p = ZOTEncodeVarint32(p, nameSize);
    std::memcpy(p, r.name_->data(), nameSize);
    p += nameSize;
    p = ZOTEncodeVarint32(p, sharedRef);
    p = ZOTEncodeVarint32(p, r.nslots_);
    const char* slot = r.buf_;
    const char* const end = r.buf_ + r.slotBytes_;
    while (slot < end) {
      p = ZOTEncodeVarint32(p, table.Index(ZOTDecodeVarint32(slot)));
      // Size and type: the record's varint, copied as it lies.
      do {
        *p++ = *slot;
      } while (static_cast<uint8_t>(*slot++) >= 0x80);
    }
    // Numbers are held as their 8 little-endian bytes, as they are saved. A
    // record without values may have no buffer at all.
    if (r.used_ != 0) std::memcpy(p, r.buf_ + r.cap_ - r.used_, r.used_);
    p += r.used_;
    out.resize(static_cast<size_t>(p - out.data()));
    return true;
  }

  // The table of shared groups: their number, then each as a record.
  static bool SaveShared(DescriptorTable& table, SharedTable& shared, std::string& out) {
    ZOTPutFixed32(out, static_cast<uint32_t>(shared.records.size()));
    for (const ZOTechAttribute* r : shared.records) {
      if (!SaveRecord(*r, table, shared, out)) return false;
    }
    return true;
  }

  // Writes set `s` into `impl`, one record at a time through `scratch`.
  static bool SaveSet(const ZOTechSet& s, DescriptorTable& table, SharedTable& shared,
                      ZOTMathStreamImpl& impl, std::string& scratch) {
    scratch.clear();
    if (s.Name().size() > UINT32_MAX) return false;
    PutText(scratch, s.Name());
    ZOTPutFixed32(scratch, static_cast<uint32_t>(s.SizeOfValue()));
    for (int i = 0; i < s.SizeOfValue(); ++i) {
      ZOTechGet* e = s[i];
      if (ZOTechAttribute* r = e->IsAttribute()) {
        scratch.push_back(static_cast<char>(kTagRecord));
        if (!SaveRecord(*r, table, shared, scratch)) return false;
      } else if (ZOTechSet* inner = e->IsASet()) {
        scratch.push_back(static_cast<char>(kTagSet));
        impl.PutBytes(scratch.data(), scratch.size());
        if (!SaveSet(*inner, table, shared, impl, scratch)) return false;
        scratch.clear();
      } else {
        return false;  // an element of no kind we know
      }
      if (scratch.size() >= 65536) {
        impl.PutBytes(scratch.data(), scratch.size());
        scratch.clear();
      }
    }
    impl.PutBytes(scratch.data(), scratch.size());
    scratch.clear();
    return !impl.Failed();
  }

  // A value read and checked, waiting for its record to be made.
  struct PendingValue {
    const char* bytes;
    uint32_t meta;  // ZOTechMeta::Id()
    uint32_t size;
    uint8_t type;
  };

  // What a reading knows of its descriptors: each table entry, the first
  // entry equal to it (a table from outside may name one twice), and per
  // first entry the number of the record that last used it, so that a value
  // given twice in a record is found without a search.
  struct Descriptors {
    std::vector<ZOTechMeta> metas;
    std::vector<uint32_t> ids;     // metas[i].Id()
    std::vector<uint8_t> idExtra;  // the bytes ids[i] takes beyond i, as varints
    std::vector<uint32_t> canonical;
    std::vector<uint32_t> lastRecord;
    uint32_t record = 0;
    std::vector<PendingValue> pending;  // the values of the record being read
    std::vector<uint64_t> slots;        // version 4: the slots of the record being read
    ZOTechArena* arena = nullptr;       // where the records are placed
    // A new record begins: nothing used yet.
    void NextRecord() { ++record; }
    // False when the record already used this descriptor.
    bool Use(uint32_t index) {
      uint32_t& last = lastRecord[canonical[index]];
      if (last == record) return false;
      last = record;
      return true;
    }
  };

  // Reads the descriptor table, interning each name once.
  static bool OpenDescriptors(Reader& in, Descriptors& out) {
    uint32_t count;
    if (!in.U32(count) || count > in.Left() / kMinDescriptor) return false;
    out.metas.reserve(count);
    out.ids.reserve(count);
    out.idExtra.reserve(count);
    out.canonical.reserve(count);
    std::unordered_map<uint32_t, uint32_t> first;
    for (uint32_t i = 0; i < count; ++i) {
      std::string_view name;
      uint32_t format;
      if (!in.Text(name) || !in.U32(format)) return false;
      out.metas.emplace_back(name, static_cast<int>(format), 1);
      out.ids.push_back(out.metas.back().Id());
      const size_t idBytes = ZOTVarint32Length(out.ids.back()), indexBytes = ZOTVarint32Length(i);
      out.idExtra.push_back(static_cast<uint8_t>(idBytes > indexBytes ? idBytes - indexBytes : 0));
      out.canonical.push_back(first.emplace(out.metas.back().Id(), i).first->second);
    }
    out.lastRecord.assign(count, 0);
    return true;
  }

  // The saved forms of a record: version 2, 3 and 4.
  enum class Form { kFull, kCompact, kBlock };

  // A shared group (versions 3 and 4), with the table entries of its values.
  struct SharedGroup {
    ZOTRef<ZOTechAttribute> record;
    std::vector<uint32_t> indexes;
    uint64_t firstEntries = 0;  // bit k: it uses first entry k (k < 64)
  };

  // Checks `count` version-4 slots from `p` and keeps them (id, size << 3 |
  // type) in `pending`; `use(index)` is false for a descriptor the record
  // already used. `valueBytes` and `idExtra` get the room their values take
  // and the bytes their ids take beyond their indexes.
  template <class Use>
  static bool ReadSlots(const char*& p, const char* end, const Descriptors& descs, uint32_t count,
                        Use&& use, uint64_t* pending, size_t& valueBytes, size_t& idExtra,
                        std::vector<uint32_t>* indexes) {
    const uint32_t* const ids = descs.ids.data();
    const uint8_t* const extra = descs.idExtra.data();
    const auto tableSize = static_cast<uint32_t>(descs.ids.size());
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t index, sizeType;
      if (!GetVarint(p, end, index) || index >= tableSize || !GetVarint(p, end, sizeType)) {
        return false;
      }
      if (!use(index)) return false;  // two values under one descriptor
      const uint32_t size = sizeType >> 3;
      const uint8_t type = sizeType & 7;
      if (type == ZOTFormatUnicode) {
        if (size > ZOTechAttribute::kMaxValueSize) return false;
      } else if ((type != ZOTFormatLong && type != ZOTFormatDouble) || size != sizeof(uint64_t)) {
        return false;  // unknown value type, or a number of another size
      }
      valueBytes += size;
      idExtra += extra[index];
      pending[i] = uint64_t{ids[index]} << 32 | sizeType;
      if (indexes) indexes->push_back(index);
    }
    return true;
  }

  // Reads and checks the `count` values ahead of `in` into `out`: false for
  // bad or repeated ones (the caller has marked the descriptors of shared
  // values used), else `bytes` gets the room they take in a record. The
  // table entries read are appended to `indexes` when given.
  static bool ReadValues(Reader& in, Descriptors& descs, uint32_t count, bool compact,
                         size_t& bytes, std::vector<PendingValue>& out,
                         std::vector<uint32_t>* indexes) {
    if (count > in.Left() / (compact ? kMinCompactValue : kMinValue)) return false;
    out.resize(count);
    bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t index;
      uint8_t type;
      if (!(compact ? in.Varint(index) : in.U32(index)) || index >= descs.metas.size() ||
          !in.U8(type)) {
        return false;
      }
      if (!descs.Use(index)) return false;  // two values under one descriptor
      uint32_t size = sizeof(uint64_t);
      if (type == ZOTFormatUnicode) {
        if (!(compact ? in.Varint(size) : in.U32(size)) || size > ZOTechAttribute::kMaxValueSize) {
          return false;
        }
      } else if (type != ZOTFormatLong && type != ZOTFormatDouble) {
        return false;  // unknown value type
      }
      std::string_view value;
      if (!in.Bytes(size, value)) return false;
      const uint32_t meta = descs.metas[index].Id();
      out[i] = PendingValue{value.data(), meta, size, type};
      bytes += size + ZOTechAttribute::SlotBytes(meta, size, type);
      if (indexes) indexes->push_back(index);
    }
    return bytes <= UINT32_MAX;
  }

  // Reads one version-2 or version-3 record, made in one allocation with its
  // values; `shared` is the version-3 table of shared groups, or null for the
  // version-2 form.
  static ZOTechAttribute* OpenListRecord(Reader& in, Descriptors& descs,
                                         const std::vector<SharedGroup>* shared,
                                         std::vector<uint32_t>* indexes = nullptr) {
    std::string_view name;
    uint32_t sharedRef = 0, count;
    const bool compact = shared != nullptr;
    if (!(compact ? in.VarText(name) : in.Text(name))) return nullptr;
    if (compact && (!in.Varint(sharedRef) || sharedRef > shared->size())) return nullptr;
    if (!(compact ? in.Varint(count) : in.U32(count))) return nullptr;
    descs.NextRecord();
    const SharedGroup* group = sharedRef != 0 ? &(*shared)[sharedRef - 1] : nullptr;
    if (group) {
      for (uint32_t index : group->indexes) descs.Use(index);
    }
    size_t bytes = 0;
    std::vector<PendingValue>& values = descs.pending;
    if (!ReadValues(in, descs, count, compact, bytes, values, indexes)) return nullptr;
    ZOTRef<ZOTechAttribute> r =
        ZOTRef<ZOTechAttribute>::Adopt(ZOTechAttribute::NewWithRoom(name, bytes, descs.arena));
    if (group) r->ShareValues(group->record.get());
    for (const PendingValue& v : values) r->Append(v.meta, v.type, v.bytes, v.size);
    return r.release();
  }

  // Reads one version-4 record: its slots are checked and sized first, then
  // the record is made in one allocation, its slots written with ids and its
  // values' bytes copied in one block. `shared` is the table of shared groups
  // (empty while the groups themselves are read).
  static ZOTechAttribute* OpenBlockRecord(Reader& in, Descriptors& descs,
                                          const std::vector<SharedGroup>& shared,
                                          std::vector<uint32_t>* indexes) {
    std::string_view name;
    uint32_t sharedRef, count;
    if (!in.VarText(name) || !in.Varint(sharedRef) || sharedRef > shared.size() ||
        !in.Varint(count) || count > in.Left() / kMinSlot) {
      return nullptr;
    }
    const SharedGroup* group = sharedRef != 0 ? &shared[sharedRef - 1] : nullptr;
    // The slots are checked and kept in `pending`, read through a local cursor.
    if (descs.slots.size() < count) descs.slots.resize(count);
    uint64_t* const pending = descs.slots.data();
    const char* const slots = in.Here();
    const char* p = slots;
    size_t valueBytes = 0, idExtra = 0;
    bool read;
    if (descs.ids.size() <= 64) {
      // A small table (a CSI table's): the first entries the record uses in
      // one word, its group's to begin with.
      uint64_t used = group ? group->firstEntries : 0;
      auto use = [&used, &descs](uint32_t index) {
        const uint64_t bit = uint64_t{1} << descs.canonical[index];
        if (used & bit) return false;
        used |= bit;
        return true;
      };
      read = ReadSlots(p, in.End(), descs, count, use, pending, valueBytes, idExtra, indexes);
    } else {
      descs.NextRecord();
      if (group) {
        for (uint32_t index : group->indexes) descs.Use(index);
      }
      auto use = [&descs](uint32_t index) { return descs.Use(index); };
      read = ReadSlots(p, in.End(), descs, count, use, pending, valueBytes, idExtra, indexes);
    }
    if (!read) return nullptr;
    in.MoveTo(p);
    // The slots with ids take at most the bytes read plus the ids' extra
    // bytes (exactly that for the bytes this codec writes).
    const size_t slotBytes = static_cast<size_t>(p - slots) + idExtra;
    std::string_view values;
    if (!in.Bytes(valueBytes, values) || slotBytes + valueBytes > UINT32_MAX) return nullptr;
    ZOTechAttribute* r = ZOTechAttribute::NewWithRoom(name, slotBytes + valueBytes, descs.arena);
    if (group) r->ShareValues(group->record.get());
    char* out = r->buf_;
    uint16_t filter = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const auto id = static_cast<uint32_t>(pending[i] >> 32);
      out = ZOTEncodeVarint32(out, id);
      out = ZOTEncodeVarint32(out, static_cast<uint32_t>(pending[i]));
      filter |= ZOTechAttribute::FilterBit(id);
    }
    r->slotBytes_ = static_cast<uint32_t>(out - r->buf_);
    r->nslots_ = count;
    r->SetFilter(filter);
    r->used_ = static_cast<uint32_t>(valueBytes);
    if (valueBytes != 0) std::memcpy(r->buf_ + r->cap_ - valueBytes, values.data(), valueBytes);
    return r;
  }

  // Reads one record in the given form.
  static ZOTechAttribute* OpenRecord(Reader& in, Descriptors& descs, Form form,
                                     const std::vector<SharedGroup>& shared,
                                     std::vector<uint32_t>* indexes = nullptr) {
    switch (form) {
      case Form::kFull:
        return OpenListRecord(in, descs, nullptr, indexes);
      case Form::kCompact:
        return OpenListRecord(in, descs, &shared, indexes);
      case Form::kBlock:
        return OpenBlockRecord(in, descs, shared, indexes);
    }
    return nullptr;
  }

  // The table of shared groups: in version 3 records in the version-2 form,
  // in version 4 block records sharing none.
  static bool OpenShared(Reader& in, Descriptors& descs, Form form, std::vector<SharedGroup>& out) {
    uint32_t count;
    const size_t minRecord = form == Form::kBlock ? kMinBlockRecord : 4 + 4;
    if (!in.U32(count) || count > in.Left() / minRecord) return false;
    out.reserve(count);
    const std::vector<SharedGroup> none;
    for (uint32_t i = 0; i < count; ++i) {
      SharedGroup group;
      ZOTechAttribute* r = OpenRecord(in, descs, form == Form::kBlock ? Form::kBlock : Form::kFull,
                                      none, &group.indexes);
      if (!r) return false;
      group.record = ZOTRef<ZOTechAttribute>::Adopt(r);
      for (uint32_t index : group.indexes) {
        if (descs.canonical[index] < 64)
          group.firstEntries |= uint64_t{1} << descs.canonical[index];
      }
      out.push_back(std::move(group));
    }
    return true;
  }

  // Reads one set body: its name into `name`, its elements into `out`.
  static bool OpenSetBody(Reader& in, Descriptors& descs, Form form,
                          const std::vector<SharedGroup>& shared, int depth, std::string_view& name,
                          ElementBatch& out) {
    if (depth > kMaxDepth) return false;
    uint32_t count;
    const size_t minElement = form == Form::kFull ? kMinElement : kMinCompactElement;
    if (!in.Text(name) || !in.U32(count) || count > in.Left() / minElement) return false;
    out.elems.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t tag;
      if (!in.U8(tag)) return false;
      if (tag == kTagRecord) {
        ZOTechAttribute* r = OpenRecord(in, descs, form, shared);
        if (!r) return false;
        out.elems.push_back(r);
      } else if (tag == kTagSet) {
        std::string_view innerName;
        ElementBatch inner;
        if (!OpenSetBody(in, descs, form, shared, depth + 1, innerName, inner)) return false;
        ZOTRef<ZOTechSet> s = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(innerName));
        for (ZOTechGet* e : inner.elems) {
          s->AddValue(e);
        }
        out.elems.push_back(s.release());
      } else {
        return false;  // unknown element kind
      }
    }
    return true;
  }
};

ZOTechSet::~ZOTechSet() { Empty(); }

long ZOTechSet::AddValue(ZOTechGet* e) {
  if (!e) return 1;
  elems_.push_back(e);  // may throw: take the reference only once it is held
  e->AddRef();
  return 0;
}

void ZOTechSet::Reserve(int more) {
  elems_.reserve(elems_.size() + static_cast<size_t>(more > 0 ? more : 0));
}

bool ZOTechSet::ReplaceLastValue(ZOTechGet* was, ZOTechGet* by) {
  if (!was || !by || elems_.empty() || elems_.back() != was) return false;
  by->AddRef();
  elems_.back() = by;
  was->Release();
  return true;
}

ZOTechGet* ZOTechSet::operator[](int i) const {
  return (i >= 0 && i < SizeOfValue()) ? elems_[static_cast<size_t>(i)] : nullptr;
}

void ZOTechSet::Empty() {
  // Swap first: releasing an element may run code that looks at this set.
  std::vector<ZOTechGet*> old;
  old.swap(elems_);
  for (ZOTechGet* e : old) e->Release();
}

long ZOTechSet::Save(ZOTMathStream& stream) const {
  ZOTMathStreamImpl* impl = stream.GetImpl();
  if (!impl || impl->Failed()) return -1;
  if (!ZOTechSetCodec::WithinDepth(*this, 0)) return -2;
  ZOTechSetCodec::DescriptorTable table;
  ZOTechSetCodec::SharedTable shared;
  std::string scratch;
  impl->PutU32(kSetMagic);
  impl->PutU32(kSetVersionBlock);
  const size_t lengthAt = impl->Written();
  impl->PutU32(0);
  impl->PutU32(0);  // where the shared groups start
  impl->PutU32(0);  // where the descriptors start
  // The set first: its records name the descriptors and shared groups as
  // they are met, and the tables follow.
  if (!ZOTechSetCodec::SaveSet(*this, table, shared, *impl, scratch)) {
    impl->Fail();
    return -3;
  }
  const size_t sharedAt = impl->Written() - lengthAt - 4;
  if (!ZOTechSetCodec::SaveShared(table, shared, scratch)) {
    impl->Fail();
    return -3;
  }
  const size_t descriptorsAt = sharedAt + scratch.size();
  ZOTechSetCodec::SaveDescriptors(table, scratch);
  impl->PutBytes(scratch.data(), scratch.size());
  const size_t body = impl->Written() - lengthAt - 4;
  if (body > UINT32_MAX) {
    impl->Fail();
    return -4;
  }
  impl->PatchU32(lengthAt, static_cast<uint32_t>(body));
  impl->PatchU32(lengthAt + 4, static_cast<uint32_t>(sharedAt));
  impl->PatchU32(lengthAt + 8, static_cast<uint32_t>(descriptorsAt));
  return impl->Failed() ? -5 : 0;
}

long ZOTechSet::Open(void*, ZOTMathStream& stream) {
  using Form = ZOTechSetCodec::Form;
  ZOTMathStreamImpl* impl = stream.GetImpl();
  if (!impl || impl->Failed()) return -1;
  uint32_t magic, version, length;
  if (impl->GetU32(magic) < 0 || impl->GetU32(version) < 0 || impl->GetU32(length) < 0) return -2;
  if (magic != kSetMagic ||
      (version != kSetVersion && version != kSetVersionShared && version != kSetVersionBlock)) {
    impl->Fail();
    return -3;
  }
  std::string_view body;
  if (impl->Take(length, body) < 0) return -4;
  std::string_view name;
  // The records of this reading side by side; each block goes with its last
  // record, so records may outlive the arena. Read back, they take about 1.41
  // times their saved bytes (CSI rows, measured): a little more is expected,
  // so that the last block is mostly used and rarely followed by another.
  ZOTechArena arena(body.size() + body.size() * 7 / 16);
  ElementBatch batch;
  ZOTechSetCodec::Descriptors descs;
  descs.arena = &arena;
  std::vector<ZOTechSetCodec::SharedGroup> shared;
  bool read;
  if (version == kSetVersionBlock) {
    // The set, then the shared groups and the descriptors, which are read
    // first; each part must be read to its end.
    Reader in(body);
    uint32_t sharedAt, descriptorsAt;
    read = in.U32(sharedAt) && in.U32(descriptorsAt) && sharedAt >= 8 &&
           sharedAt <= descriptorsAt && descriptorsAt <= body.size();
    if (read) {
      Reader set(body.substr(8, sharedAt - 8));
      Reader groups(body.substr(sharedAt, descriptorsAt - sharedAt));
      Reader descriptors(body.substr(descriptorsAt));
      read = ZOTechSetCodec::OpenDescriptors(descriptors, descs) && descriptors.Left() == 0 &&
             ZOTechSetCodec::OpenShared(groups, descs, Form::kBlock, shared) &&
             groups.Left() == 0 &&
             ZOTechSetCodec::OpenSetBody(set, descs, Form::kBlock, shared, 0, name, batch) &&
             set.Left() == 0;
    }
  } else {
    Reader in(body);
    const Form form = version == kSetVersion ? Form::kFull : Form::kCompact;
    read = ZOTechSetCodec::OpenDescriptors(in, descs) &&
           (form == Form::kFull || ZOTechSetCodec::OpenShared(in, descs, form, shared)) &&
           ZOTechSetCodec::OpenSetBody(in, descs, form, shared, 0, name, batch) && in.Left() == 0;
  }
  if (!read) {
    impl->Fail();
    return -5;
  }
  // Everything read: hand the elements over (each keeps its creation reference).
  name_.assign(name);
  elems_.reserve(elems_.size() + batch.elems.size());
  for (ZOTechGet* e : batch.elems) elems_.push_back(e);
  batch.elems.clear();
  return 0;
}
