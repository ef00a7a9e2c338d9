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
#include "ZOTechSet.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "ZOTMathStream.h"
#include "ZOTechAttribute.h"

namespace {

constexpr uint32_t kSetMagic = 0x4553545Au;  // "ZTSE"
constexpr uint32_t kSetVersion = 2;
constexpr int kMaxDepth = 64;
constexpr uint8_t kTagRecord = 1;
constexpr uint8_t kTagSet = 2;
// Smallest encodings, used to bound counts by the bytes left.
constexpr size_t kMinElement = 1 + 4 + 4;
constexpr size_t kMinValue = 4 + 1 + 4;
constexpr size_t kMinDescriptor = 4 + 4;

void PutU32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  out.append(b, 4);
}

void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

void PutText(std::string& out, std::string_view t) {
  PutU32(out, static_cast<uint32_t>(t.size()));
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
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + pos_);
    v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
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
    if (!U32(n) || n > Left()) return false;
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
  struct DescriptorTable {
    std::vector<uint32_t> ids;
    std::unordered_map<uint32_t, uint32_t> index;
    void Add(uint32_t id) {
      if (index.emplace(id, static_cast<uint32_t>(ids.size())).second) ids.push_back(id);
    }
  };

  // Gathers the descriptors of every record below `s`. False when sets nest
  // deeper than the limit (a set that holds itself, directly or not, does).
  static bool CollectDescriptors(const ZOTechSet& s, int depth, DescriptorTable& table) {
    if (depth > kMaxDepth) return false;
    for (int i = 0; i < s.SizeOfValue(); ++i) {
      ZOTechGet* e = s[i];
      if (ZOTechAttribute* r = e->IsAttribute()) {
        for (uint32_t k = 0; k < r->nslots_; ++k) table.Add(r->Slots()[k].meta);
      } else if (ZOTechSet* inner = e->IsASet()) {
        if (!CollectDescriptors(*inner, depth + 1, table)) return false;
      }
    }
    return true;
  }

  static void SaveDescriptors(const DescriptorTable& table, std::string& out) {
    PutU32(out, static_cast<uint32_t>(table.ids.size()));
    for (uint32_t id : table.ids) {
      ZOTechMeta m = ZOTechMeta::FromId(id);
      PutText(out, m.Name());
      PutU32(out, static_cast<uint32_t>(m.GetFormat()));
    }
  }

  static bool SaveRecord(const ZOTechAttribute& r, const DescriptorTable& table, std::string& out) {
    if (r.name_.size() > UINT32_MAX) return false;
    PutText(out, r.name_);
    PutU32(out, r.nslots_);
    uint32_t back = 0;
    for (uint32_t i = 0; i < r.nslots_; ++i) {
      const ZOTechAttribute::Slot& s = r.Slots()[i];
      uint32_t size = ZOTechAttribute::SizeOf(s);
      back += size;
      PutU32(out, table.index.at(s.meta));
      uint8_t type = ZOTechAttribute::TypeOf(s);
      out.push_back(static_cast<char>(type));
      if (type == ZOTFormatUnicode) {
        PutText(out, std::string_view(r.ValueAt(back), size));
      } else {
        uint64_t bits;
        std::memcpy(&bits, r.ValueAt(back), sizeof bits);
        PutU64(out, bits);
      }
    }
    return true;
  }

  // Writes set `s` into `impl`, one record at a time through `scratch`.
  static bool SaveSet(const ZOTechSet& s, const DescriptorTable& table, ZOTMathStreamImpl& impl,
                      std::string& scratch) {
    scratch.clear();
    if (s.Name().size() > UINT32_MAX) return false;
    PutText(scratch, s.Name());
    PutU32(scratch, static_cast<uint32_t>(s.SizeOfValue()));
    for (int i = 0; i < s.SizeOfValue(); ++i) {
      ZOTechGet* e = s[i];
      if (ZOTechAttribute* r = e->IsAttribute()) {
        scratch.push_back(static_cast<char>(kTagRecord));
        if (!SaveRecord(*r, table, scratch)) return false;
      } else if (ZOTechSet* inner = e->IsASet()) {
        scratch.push_back(static_cast<char>(kTagSet));
        impl.PutBytes(scratch.data(), scratch.size());
        if (!SaveSet(*inner, table, impl, scratch)) return false;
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

  // Reads the descriptor table, interning each name once.
  static bool OpenDescriptors(Reader& in, std::vector<ZOTechMeta>& out) {
    uint32_t count;
    if (!in.U32(count) || count > in.Left() / kMinDescriptor) return false;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      std::string_view name;
      uint32_t format;
      if (!in.Text(name) || !in.U32(format)) return false;
      out.emplace_back(name, static_cast<int>(format), 1);
    }
    return true;
  }

  static ZOTechAttribute* OpenRecord(Reader& in, const std::vector<ZOTechMeta>& descs) {
    std::string_view name;
    uint32_t count;
    if (!in.Text(name) || !in.U32(count) || count > in.Left() / kMinValue) return nullptr;
    ZOTRef<ZOTechAttribute> r = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(name));
    if (!r->Reserve(count, 0)) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t index;
      uint8_t type;
      if (!in.U32(index) || index >= descs.size() || !in.U8(type)) return nullptr;
      const ZOTechMeta& m = descs[index];
      long rc;
      if (type == ZOTFormatUnicode) {
        std::string_view text;
        if (!in.Text(text)) return nullptr;
        rc = r->Put(m, type, text.data(), text.size(), 0);
      } else if (type == ZOTFormatLong || type == ZOTFormatDouble) {
        uint64_t bits;
        if (!in.U64(bits)) return nullptr;
        rc = r->Put(m, type, &bits, sizeof bits, 0);
      } else {
        return nullptr;  // unknown value type
      }
      if (rc != 0) return nullptr;  // two values under one descriptor, or too large
    }
    r->ShrinkToFit();
    return r.release();
  }

  // Reads one set body: its name into `name`, its elements into `out`.
  static bool OpenSetBody(Reader& in, const std::vector<ZOTechMeta>& descs, int depth,
                          std::string_view& name, ElementBatch& out) {
    if (depth > kMaxDepth) return false;
    uint32_t count;
    if (!in.Text(name) || !in.U32(count) || count > in.Left() / kMinElement) return false;
    out.elems.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t tag;
      if (!in.U8(tag)) return false;
      if (tag == kTagRecord) {
        ZOTechAttribute* r = OpenRecord(in, descs);
        if (!r) return false;
        out.elems.push_back(r);
      } else if (tag == kTagSet) {
        std::string_view innerName;
        ElementBatch inner;
        if (!OpenSetBody(in, descs, depth + 1, innerName, inner)) return false;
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
  e->AddRef();
  elems_.push_back(e);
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
  if (!ZOTechSetCodec::CollectDescriptors(*this, 0, table)) return -2;
  std::string scratch;
  impl->PutU32(kSetMagic);
  impl->PutU32(kSetVersion);
  size_t lengthAt = impl->Bytes().size();
  impl->PutU32(0);
  ZOTechSetCodec::SaveDescriptors(table, scratch);
  impl->PutBytes(scratch.data(), scratch.size());
  if (!ZOTechSetCodec::SaveSet(*this, table, *impl, scratch)) {
    impl->Fail();
    return -3;
  }
  size_t body = impl->Bytes().size() - lengthAt - 4;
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
  if (magic != kSetMagic || version != kSetVersion) {
    impl->Fail();
    return -3;
  }
  std::string_view body;
  if (impl->Take(length, body) < 0) return -4;
  Reader in(body);
  std::string_view name;
  ElementBatch batch;
  std::vector<ZOTechMeta> descs;
  if (!ZOTechSetCodec::OpenDescriptors(in, descs) ||
      !ZOTechSetCodec::OpenSetBody(in, descs, 0, name, batch) || in.Left() != 0) {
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
