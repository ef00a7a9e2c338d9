// ZOTechAttribute: a record holding typed values in insertion order.
//
// A record keeps all its values in one buffer: 8-byte slots (descriptor id,
// size and type) fill it from the front, the values' bytes from the back,
// each new value below the previous one. The value of slot k thus starts
// back_k = size_0 + ... + size_k bytes before the end of the buffer, which
// stays true when the buffer grows (the back is copied to the new end) and is
// summed up by the same linear scan that finds the slot. A replaced value of
// another size moves the later values' bytes, so the buffer never holds dead
// bytes.
#include "ZOTechAttribute.h"

#include <charconv>
#include <cstring>
#include <new>

#include "ZOTechSetOfChar.h"

ZOTechAttribute::~ZOTechAttribute() { ::operator delete(buf_); }

const ZOTechAttribute::Slot* ZOTechAttribute::Find(const ZOTechMeta& m, uint32_t& back) const {
  const uint32_t id = m.Id();
  if ((present_ & (uint64_t{1} << (id & 63))) == 0) return nullptr;
  const Slot* s = Slots();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < nslots_; ++i) {
    sum += SizeOf(s[i]);
    if (s[i].meta == id) {
      back = sum;
      return &s[i];
    }
  }
  return nullptr;
}

// Moves the slots and the back to a buffer of `capacity` bytes.
void ZOTechAttribute::Regrow(size_t capacity) {
  char* fresh = capacity ? static_cast<char*>(::operator new(capacity)) : nullptr;
  if (nslots_) std::memcpy(fresh, buf_, nslots_ * sizeof(Slot));
  if (used_) std::memcpy(fresh + capacity - used_, buf_ + cap_ - used_, used_);
  ::operator delete(buf_);
  buf_ = fresh;
  cap_ = static_cast<uint32_t>(capacity);
}

bool ZOTechAttribute::Reserve(size_t slots, size_t bytes) {
  size_t need = (nslots_ + slots) * sizeof(Slot) + used_ + bytes;
  if (need <= cap_) return true;
  if (need > UINT32_MAX) return false;
  // Grow by doubling, so that a record built value by value costs few moves.
  size_t grown = static_cast<size_t>(cap_) * 2;
  size_t capacity = need > grown ? need : grown;
  if (capacity < 64) capacity = 64;
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  Regrow(capacity);
  return true;
}

void ZOTechAttribute::ShrinkToFit() {
  size_t need = nslots_ * sizeof(Slot) + used_;
  if (need < cap_) Regrow(need);
}

long ZOTechAttribute::Put(const ZOTechMeta& m, uint8_t type, const void* bytes, size_t n,
                          int replace) {
  if (n > kMaxValueSize) return -1;
  const uint32_t sizeType = static_cast<uint32_t>(n) | static_cast<uint32_t>(type) << 28;
  uint32_t back = 0;
  const Slot* found = Find(m, back);
  if (found == nullptr) {
    if (!Reserve(1, n)) return -1;
    used_ += static_cast<uint32_t>(n);
    if (n) std::memcpy(buf_ + cap_ - used_, bytes, n);
    Slots()[nslots_++] = Slot{m.Id(), sizeType};
    present_ |= uint64_t{1} << (m.Id() & 63);
    return 0;
  }
  if (!replace) return 1;
  size_t k = static_cast<size_t>(found - Slots());
  size_t old = SizeOf(*found);
  if (n > old && !Reserve(0, n - old)) return -1;  // may move the buffer
  if (n != old) {
    // The later values lie below this one: move them by the difference.
    long long delta = static_cast<long long>(n) - static_cast<long long>(old);
    char* low = buf_ + cap_ - used_;
    std::memmove(low - delta, low, used_ - back);
    back = static_cast<uint32_t>(back + delta);
    used_ = static_cast<uint32_t>(used_ + delta);
  }
  if (n) std::memcpy(buf_ + cap_ - back, bytes, n);
  Slots()[k].sizeType = sizeType;
  return 0;
}

ZOTechSchema ZOTechAttribute::GetSchema() const {
  ZOTListValZOTechMeta roles;
  ZOTRawCollint flags;
  for (uint32_t i = 0; i < nslots_; ++i) {
    roles.Append(ZOTechMeta::FromId(Slots()[i].meta));
    flags.Append(1);
  }
  return ZOTechSchema(ZOTUnicodeString(name_), roles, flags);
}

ZOTechMeta ZOTechAttribute::GetRole(int i) const {
  if (i < 1 || i > SizeOfValue()) return ZOTechMeta();
  return ZOTechMeta::FromId(Slots()[i - 1].meta);
}

long ZOTechAttribute::GetUnicode(const ZOTechMeta& m, ZOTUnicodeString& out, int) const {
  uint32_t back;
  const Slot* s = Find(m, back);
  if (!s || TypeOf(*s) != ZOTFormatUnicode) return 1;
  out = ZOTUnicodeString(std::string_view(ValueAt(back), SizeOf(*s)));
  return 0;
}

long ZOTechAttribute::GetLong(const ZOTechMeta& m, long long& out, int) const {
  uint32_t back;
  const Slot* s = Find(m, back);
  if (!s || TypeOf(*s) != ZOTFormatLong) return 1;
  std::memcpy(&out, ValueAt(back), sizeof out);
  return 0;
}

long ZOTechAttribute::GetDouble(const ZOTechMeta& m, double& out, int) const {
  uint32_t back;
  const Slot* s = Find(m, back);
  if (!s || TypeOf(*s) != ZOTFormatDouble) return 1;
  std::memcpy(&out, ValueAt(back), sizeof out);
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
  uint32_t back;
  const Slot* s = Find(m, back);
  if (!s || TypeOf(*s) != ZOTFormatUnicode) return false;
  view = std::string_view(ValueAt(back), SizeOf(*s));
  return true;
}

bool ZOTechAttribute::HasValue(const ZOTechMeta& m) const {
  uint32_t back;
  return Find(m, back) != nullptr;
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
  if (nslots_ == 0 && !Reserve(source.nslots_, source.used_)) return -1;  // exact for a new copy
  uint32_t back = 0;
  for (uint32_t i = 0; i < source.nslots_; ++i) {
    const Slot& s = source.Slots()[i];
    back += SizeOf(s);
    long rc = Put(ZOTechMeta::FromId(s.meta), TypeOf(s), source.ValueAt(back), SizeOf(s), 1);
    if (rc < 0) return rc;
  }
  return 0;
}

void ZOTechAttribute::SaveAsTextual(ZOTechSetOfChar& out, int, int) const {
  out.Fill(std::string_view(name_));
  out.Fill('{');
  uint32_t back = 0;
  for (uint32_t i = 0; i < nslots_; ++i) {
    const Slot& s = Slots()[i];
    back += SizeOf(s);
    if (i) out.Fill(';');
    out.Fill(ZOTechMeta::FromId(s.meta).Name());
    out.Fill('=');
    char buf[64];
    if (TypeOf(s) == ZOTFormatUnicode) {
      out.Fill(std::string_view(ValueAt(back), SizeOf(s)));
    } else if (TypeOf(s) == ZOTFormatLong) {
      long long v;
      std::memcpy(&v, ValueAt(back), sizeof v);
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.Fill(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    } else {
      double v;
      std::memcpy(&v, ValueAt(back), sizeof v);
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.Fill(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
  }
  out.Fill('}');
}
