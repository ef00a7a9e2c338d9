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
// the shared groups being records in the version-2 form. Version 2 is still
// read, and written for sets without sharing.
#include "ZOTechSet.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ZOTCoding.h"
#include "ZOTMathStream.h"
#include "ZOTechAttribute.h"

// Records hold numbers as their native bytes, which are saved and read as
// they lie: the saved form's little-endian numbers.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kSetMagic = 0x4553545Au;  // "ZTSE"
constexpr uint32_t kSetVersion = 2;
constexpr uint32_t kSetVersionShared = 3;  // with a table of shared values
constexpr int kMaxDepth = 64;
constexpr uint8_t kTagRecord = 1;
constexpr uint8_t kTagSet = 2;
// Smallest encodings, used to bound counts by the bytes left.
constexpr size_t kMinElement = 1 + 4 + 4;
constexpr size_t kMinCompactElement = 1 + 1 + 1 + 1;  // version 3: tag, name, shared, count
constexpr size_t kMinValue = 4 + 1 + 4;
constexpr size_t kMinCompactValue = 1 + 1 + 1;  // version 3: varint index, type, varint length
constexpr size_t kMinDescriptor = 4 + 4;

void PutText(std::string& out, std::string_view t) {
  ZOTPutFixed32(out, static_cast<uint32_t>(t.size()));
  out.append(t);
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
    v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      uint8_t b;
      if (!U8(b)) return false;
      if (shift == 28 && b > 0x0F) return false;  // beyond 32 bits
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (b < 0x80) return true;
    }
    return false;
  }
  bool VarText(std::string_view& t) {
    uint32_t n;
    return Varint(n) && Bytes(n, t);
  }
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
  // Appends the saved form of `r` (without its tag) to `out`.
  // The descriptors of a saved form: each id once, numbered in order of first use.
  // Ids below kDenseIds (the usual vocabulary: ids are handed out densely
  // from 1) are looked up in a plain array, one load per value; larger ones
  // in an open-addressing map from id to index, at most half full.
  struct DescriptorTable {
    static constexpr uint32_t kDenseIds = 4096;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> dense;  // index + 1 by id, 0 for none; grown on demand
    std::vector<uint64_t> slots;  // (id + 1) << 32 | index; made on first use

    static size_t Hash(uint32_t id) { return (id * 0x9E3779B1u) >> 7; }
    void Add(uint32_t id) {
      if (id < kDenseIds) {
        if (id >= dense.size())
          dense.resize(std::min<size_t>(kDenseIds, std::max<size_t>(id + 1, dense.size() * 2)), 0);
        if (dense[id] == 0) {
          ids.push_back(id);
          dense[id] = static_cast<uint32_t>(ids.size());
        }
        return;
      }
      if (slots.empty()) slots.assign(64, 0);
      if ((ids.size() + 1) * 2 > slots.size()) Rehash(slots.size() * 2);
      const uint64_t key = static_cast<uint64_t>(id) + 1;
      const size_t mask = slots.size() - 1;
      for (size_t at = Hash(id) & mask;; at = (at + 1) & mask) {
        if (slots[at] == 0) {
          slots[at] = key << 32 | static_cast<uint32_t>(ids.size());
          ids.push_back(id);
          return;
        }
        if (slots[at] >> 32 == key) return;
      }
    }
    // The largest index handed out (0 when none).
    uint32_t MaxIndex() const { return ids.empty() ? 0 : static_cast<uint32_t>(ids.size() - 1); }
    // The index of an id that was added.
    uint32_t IndexOf(uint32_t id) const {
      if (id < kDenseIds) return dense[id] - 1;
      const uint64_t key = static_cast<uint64_t>(id) + 1;
      const size_t mask = slots.size() - 1;
      for (size_t at = Hash(id) & mask;; at = (at + 1) & mask) {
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
    // True when `r` is new to the table.
    bool Add(const ZOTechAttribute* r) {
      bool added = false;
      if (r != last && index.emplace(r, static_cast<uint32_t>(records.size())).second) {
        records.push_back(r);
        added = true;
      }
      last = r;
      return added;
    }
    uint32_t IndexOf(const ZOTechAttribute* r) {
      if (r != last) {
        last = r;
        lastIndex = index.at(r);
      }
      return lastIndex;
    }
  };

  // Gathers the descriptors and the shared values of every record below
  // `s`. False when sets nest deeper than the limit (a set that holds itself,
  // directly or not, does).
  static bool CollectDescriptors(const ZOTechSet& s, int depth, DescriptorTable& table,
                                 SharedTable& shared) {
    if (depth > kMaxDepth) return false;
    for (int i = 0; i < s.SizeOfValue(); ++i) {
      ZOTechGet* e = s[i];
      if (ZOTechAttribute* r = e->IsAttribute()) {
        auto add = [&table](uint32_t meta, uint8_t, std::string_view) { table.Add(meta); };
        // A shared group's descriptors are gathered once, at its first record.
        if (r->shared_ && shared.Add(r->shared_)) r->shared_->VisitOwnValues(add);
        r->VisitOwnValues(add);
      } else if (ZOTechSet* inner = e->IsASet()) {
        if (!CollectDescriptors(*inner, depth + 1, table, shared)) return false;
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

  // Appends the saved form of `r` (without its tag) to `out`: in the
  // version-2 form all its values; in the compact version-3 form (`shared`
  // given) the number of its shared group (0 for none, else index + 1), then
  // its own values only, numbers and lengths as varints.
  static bool SaveRecord(const ZOTechAttribute& r, const DescriptorTable& table,
                         SharedTable* shared, std::string& out) {
    if (r.name_->size() > UINT32_MAX) return false;
    const bool compact = shared != nullptr;
    auto each = [&r, compact](auto&& visit) {
      if (compact) {
        r.VisitOwnValues(visit);
      } else {
        r.VisitValues(visit);
      }
    };
    const uint32_t nameSize = static_cast<uint32_t>(r.name_->size());
    const uint32_t sharedRef = compact && r.shared_ ? shared->IndexOf(r.shared_) + 1 : 0;
    const uint32_t count = compact ? r.nslots_ : static_cast<uint32_t>(r.SizeOfValue());
    uint32_t lastId = 0, lastIndex = 0;
    bool haveLast = false;
    auto indexOf = [&](uint32_t meta) {
      if (!haveLast || meta != lastId) {
        lastId = meta;
        lastIndex = table.IndexOf(meta);
        haveLast = true;
      }
      return lastIndex;
    };
    // Room for the most the record can take, then the bytes in place and the
    // string cut to them: one growth per record and one pass over its
    // values. A value takes at most its slot and bytes in the record plus
    // its descriptor's index (its type byte and length need no more than
    // the slot's two varints); in the version-2 form 9 bytes and its bytes.
    const ZOTechAttribute* const sharedValues = compact ? nullptr : r.shared_;
    const size_t valueBytes =
        r.used_ + (sharedValues ? sharedValues->used_ : 0) +
        (compact ? r.slotBytes_ + size_t{r.nslots_} * ZOTVarint32Length(table.MaxIndex())
                 : size_t{count} * 9);
    const size_t room = (compact ? ZOTVarint32Length(nameSize) + nameSize +
                                       ZOTVarint32Length(sharedRef) + ZOTVarint32Length(count)
                                 : 4 + nameSize + 4) +
                        valueBytes;
    const size_t start = out.size();
    out.resize(start + room);
    char* p = out.data() + start;
    auto u32 = [&p](uint32_t v) {
      ZOTEncodeFixed32(p, v);
      p += 4;
    };
    auto number = [&](uint32_t v) {
      if (compact) {
        p = ZOTEncodeVarint32(p, v);
      } else {
        u32(v);
      }
    };
    number(nameSize);
    std::memcpy(p, r.name_->data(), nameSize);
    p += nameSize;
    if (compact) number(sharedRef);
    number(count);
    each([&](uint32_t meta, uint8_t type, std::string_view v) {
      number(indexOf(meta));
      *p++ = static_cast<char>(type);
      if (type == ZOTFormatUnicode) number(static_cast<uint32_t>(v.size()));
      // Numbers are held as their 8 little-endian bytes, as they are saved.
      ZOTechAttribute::CopyValue(p, v.data(), v.size());
      p += v.size();
    });
    out.resize(static_cast<size_t>(p - out.data()));
    return true;
  }

  // The version-3 table of shared values: their number, then each as a
  // record in the version-2 form.
  static bool SaveShared(const DescriptorTable& table, SharedTable& shared, std::string& out) {
    ZOTPutFixed32(out, static_cast<uint32_t>(shared.records.size()));
    for (const ZOTechAttribute* r : shared.records) {
      if (!SaveRecord(*r, table, nullptr, out)) return false;
    }
    return true;
  }

  // Writes set `s` into `impl`, one record at a time through `scratch`.
  static bool SaveSet(const ZOTechSet& s, const DescriptorTable& table, SharedTable* shared,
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
    std::vector<uint32_t> canonical;
    std::vector<uint32_t> lastRecord;
    uint32_t record = 0;
    std::vector<PendingValue> pending;  // the values of the record being read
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
    out.canonical.reserve(count);
    std::unordered_map<uint32_t, uint32_t> first;
    for (uint32_t i = 0; i < count; ++i) {
      std::string_view name;
      uint32_t format;
      if (!in.Text(name) || !in.U32(format)) return false;
      out.metas.emplace_back(name, static_cast<int>(format), 1);
      out.canonical.push_back(first.emplace(out.metas.back().Id(), i).first->second);
    }
    out.lastRecord.assign(count, 0);
    return true;
  }

  // A version-3 shared group, with the table entries of its values.
  struct SharedGroup {
    ZOTRef<ZOTechAttribute> record;
    std::vector<uint32_t> indexes;
  };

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

  // Reads one record, made in one allocation with its values; `shared` is
  // the version-3 table of shared groups, or null for the version-2 form.
  static ZOTechAttribute* OpenRecord(Reader& in, Descriptors& descs,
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
        ZOTRef<ZOTechAttribute>::Adopt(ZOTechAttribute::NewWithRoom(name, bytes));
    if (group) r->ShareValues(group->record.get());
    for (const PendingValue& v : values) r->Append(v.meta, v.type, v.bytes, v.size);
    return r.release();
  }

  // The version-3 table of shared groups.
  static bool OpenShared(Reader& in, Descriptors& descs, std::vector<SharedGroup>& out) {
    uint32_t count;
    if (!in.U32(count) || count > in.Left() / (4 + 4)) return false;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      SharedGroup group;
      ZOTechAttribute* r = OpenRecord(in, descs, nullptr, &group.indexes);
      if (!r) return false;
      group.record = ZOTRef<ZOTechAttribute>::Adopt(r);
      out.push_back(std::move(group));
    }
    return true;
  }

  // Reads one set body: its name into `name`, its elements into `out`.
  static bool OpenSetBody(Reader& in, Descriptors& descs, const std::vector<SharedGroup>* shared,
                          int depth, std::string_view& name, ElementBatch& out) {
    if (depth > kMaxDepth) return false;
    uint32_t count;
    const size_t minElement = shared ? kMinCompactElement : kMinElement;
    if (!in.Text(name) || !in.U32(count) || count > in.Left() / minElement) return false;
    out.elems.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t tag;
      if (!in.U8(tag)) return false;
      if (tag == kTagRecord) {
        ZOTechAttribute* r = OpenRecord(in, descs, shared);
        if (!r) return false;
        out.elems.push_back(r);
      } else if (tag == kTagSet) {
        std::string_view innerName;
        ElementBatch inner;
        if (!OpenSetBody(in, descs, shared, depth + 1, innerName, inner)) return false;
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
  ZOTechSetCodec::DescriptorTable table;
  ZOTechSetCodec::SharedTable shared;
  if (!ZOTechSetCodec::CollectDescriptors(*this, 0, table, shared)) return -2;
  // Records that share values take the version-3 form, which saves them once.
  const bool sharing = !shared.records.empty();
  std::string scratch;
  impl->PutU32(kSetMagic);
  impl->PutU32(sharing ? kSetVersionShared : kSetVersion);
  size_t lengthAt = impl->Written();
  impl->PutU32(0);
  ZOTechSetCodec::SaveDescriptors(table, scratch);
  if (sharing && !ZOTechSetCodec::SaveShared(table, shared, scratch)) {
    impl->Fail();
    return -3;
  }
  impl->PutBytes(scratch.data(), scratch.size());
  if (!ZOTechSetCodec::SaveSet(*this, table, sharing ? &shared : nullptr, *impl, scratch)) {
    impl->Fail();
    return -3;
  }
  size_t body = impl->Written() - lengthAt - 4;
  if (body > UINT32_MAX) {
    impl->Fail();
    return -4;
  }
  impl->PatchU32(lengthAt, static_cast<uint32_t>(body));
  return impl->Failed() ? -5 : 0;
}

long ZOTechSet::Open(void*, ZOTMathStream& stream) {
  ZOTMathStreamImpl* impl = stream.GetImpl();
  if (!impl || impl->Failed()) return -1;
  uint32_t magic, version, length;
  if (impl->GetU32(magic) < 0 || impl->GetU32(version) < 0 || impl->GetU32(length) < 0) return -2;
  if (magic != kSetMagic || (version != kSetVersion && version != kSetVersionShared)) {
    impl->Fail();
    return -3;
  }
  std::string_view body;
  if (impl->Take(length, body) < 0) return -4;
  Reader in(body);
  std::string_view name;
  ElementBatch batch;
  ZOTechSetCodec::Descriptors descs;
  std::vector<ZOTechSetCodec::SharedGroup> shared;
  const bool sharing = version == kSetVersionShared;
  if (!ZOTechSetCodec::OpenDescriptors(in, descs) ||
      (sharing && !ZOTechSetCodec::OpenShared(in, descs, shared)) ||
      !ZOTechSetCodec::OpenSetBody(in, descs, sharing ? &shared : nullptr, 0, name, batch) ||
      in.Left() != 0) {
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
