// ZOTechAttributePrimaryKey: records indexed by an unambiguous encoding of
// their key values.
//
// The encoding: "" for a record without a key list; otherwise 'K' followed,
// per key descriptor, by the descriptor's identity and then 'M' for a missing
// value, or 'T', 'L' or 'D' (text, integer, double) with the value's length
// and bytes. Every part has a fixed width or a length prefix, so distinct key
// values never give the same encoding, and a missing value differs from "".
#include "ZOTechAttributePrimaryKey.h"

#include <cstring>

#include "ZOTechAttribute.h"

namespace {

void AppendU64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}

std::string EncodeKey(const ZOTechAttribute& r) {
  std::string key;
  const std::vector<ZOTechMeta>* keys = r.PrimaryKey();
  if (!keys) return key;
  key.push_back('K');
  for (const ZOTechMeta& m : *keys) {
    AppendU64(key, reinterpret_cast<uintptr_t>(m.Entry()));
    std::string_view text;
    long long l;
    double d;
    if (r.FindText(m, text)) {
      key.push_back('T');
      AppendU64(key, text.size());
      key.append(text);
    } else if (r.GetLong(m, l) == 0) {
      key.push_back('L');
      AppendU64(key, static_cast<uint64_t>(l));
    } else if (r.GetDouble(m, d) == 0) {
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      key.push_back('D');
      AppendU64(key, bits);
    } else {
      key.push_back('M');
    }
  }
  return key;
}

}  // namespace

ZOTechAttributePrimaryKey::ZOTechAttributePrimaryKey(int size) {
  if (size > 0) map_.reserve(static_cast<size_t>(size));
}

long ZOTechAttributePrimaryKey::Insert(ZOTechAttribute* r) {
  if (!r) return -1;
  return map_.try_emplace(EncodeKey(*r), r).second ? 0 : 1;
}

ZOTechAttribute* ZOTechAttributePrimaryKey::Locate(const ZOTechAttribute* r) const {
  if (!r) return nullptr;
  auto it = map_.find(EncodeKey(*r));
  return it == map_.end() ? nullptr : it->second;
}
