// Binary streams: a checked byte buffer and the typed primitives over it.
#include "ZOTMathStream.h"

#include <cstring>

#include "ZOTAtomicFile.h"
#include "ZOTCoding.h"

namespace {

constexpr uint32_t kHeaderMagic = 0x48544F5Au;  // "ZOTH" in little-endian bytes

}  // namespace

// ---- ZOTMathStreamImpl ----

ZOTMathStreamImpl::ZOTMathStreamImpl(const void* bytes, size_t n)
    : data_(bytes ? static_cast<const char*>(bytes) : "", bytes ? n : 0), writer_(false) {}

// The view is taken only once own_ holds the bytes: a short string keeps them inside the object,
// so a view of the argument would point into the caller's string.
ZOTMathStreamImpl::ZOTMathStreamImpl(std::string&& bytes) : own_(std::move(bytes)), writer_(false) {
  data_ = own_;
}

ZOTMathStreamImpl::ZOTMathStreamImpl(ZOTAtomicFile* file) : file_(file) {}

size_t ZOTMathStreamImpl::Written() const { return file_ ? file_->Size() : own_.size(); }

void ZOTMathStreamImpl::PutBytes(const void* p, size_t n) {
  // Writing to a reader marks it failed, and since Take tests the same flag, its later reads fail
  // too.
  if (!writer_ || failed_) {
    failed_ = true;
    return;
  }
  if (file_) {
    if (n) file_->Append(std::string_view(static_cast<const char*>(p), n));
    return;
  }
  if (n) own_.append(static_cast<const char*>(p), n);
  // The append may have moved the buffer and has changed its length, so the old view no longer
  // holds.
  data_ = own_;
}

void ZOTMathStreamImpl::PutU32(uint32_t v) {
  char b[4];
  ZOTEncodeFixed32(b, v);
  PutBytes(b, sizeof b);
}

// Hands out a view into the stream's own bytes, without a copy. On failure neither the view nor
// the position changes, but the stream stays failed.
long ZOTMathStreamImpl::Take(size_t n, std::string_view& view) {
  // Since pos_ never passes the end, the subtraction cannot wrap, whereas pos_ + n could for a
  // huge n. With 6 bytes and pos_ at 4, asking for 5 fails as 5 > 2.
  if (failed_ || n > data_.size() - pos_) {
    failed_ = true;
    return -1;
  }
  view = data_.substr(pos_, n);
  pos_ += n;
  return 0;
}

long ZOTMathStreamImpl::GetBytes(void* p, size_t n) {
  std::string_view v;
  if (Take(n, v) < 0) return -1;
  // With n == 0 the destination may be null, which memcpy does not allow.
  if (n) std::memcpy(p, v.data(), n);
  return 0;
}

long ZOTMathStreamImpl::GetU32(uint32_t& v) {
  char b[4];
  if (GetBytes(b, sizeof b) < 0) return -1;
  v = ZOTDecodeFixed32(b);
  return 0;
}

// Overwrites four bytes already written and never extends the stream. Testing offset first keeps
// the subtraction from wrapping.
void ZOTMathStreamImpl::PatchU32(size_t offset, uint32_t v) {
  const size_t written = Written();
  if (!writer_ || offset > written || written - offset < 4) {
    failed_ = true;
    return;
  }
  char b[4];
  ZOTEncodeFixed32(b, v);
  if (file_) {
    if (file_->Patch(offset, b, sizeof b) != 0) failed_ = true;
    return;
  }
  std::memcpy(&own_[offset], b, sizeof b);
  data_ = own_;
}

// Same layout as WriteString: a 32-bit byte count, then the bytes. PutBytes does nothing but keep
// the flag once the stream has failed, so one test at the end covers both writes.
long ZOTMathStreamImpl::WriteUnicode(const ZOTUnicodeString& s) {
  if (failed_ || s.Str().size() > UINT32_MAX) {
    failed_ = true;
    return -1;
  }
  PutU32(static_cast<uint32_t>(s.Str().size()));
  PutBytes(s.Str().data(), s.Str().size());
  return failed_ ? -1 : 0;
}

long ZOTMathStreamImpl::ReadUnicode(ZOTUnicodeString& s) {
  uint32_t n;
  std::string_view v;
  if (GetU32(n) < 0 || Take(n, v) < 0) return -1;
  s = ZOTUnicodeString(v);
  return 0;
}

// ---- ZOTMathStream ----

ZOTMathStream::ZOTMathStream(ZOTMathStreamImpl* impl)
    : impl_(impl ? impl : new ZOTMathStreamImpl()), own_(impl == nullptr) {}

ZOTMathStream::ZOTMathStream(const void* bytes, size_t n, ZOTMathStreamImpl*)
    : impl_(new ZOTMathStreamImpl(bytes, n)), own_(true) {}

ZOTMathStream::~ZOTMathStream() {
  // An impl passed to the one-argument constructor stays with the caller; one that a constructor
  // above made for itself goes here.
  if (own_) delete impl_;
}

long ZOTMathStream::OpenWriteStreamHeader(ZOTStreamHeaderPos& pos, int version, int, const char*) {
  if (!impl_ || impl_->Failed()) return -1;
  impl_->PutU32(kHeaderMagic);
  impl_->PutU32(static_cast<uint32_t>(version));
  // Remembers where the length field lies, not where the body starts: 8 for a header at the start
  // of the stream, after magic and version.
  pos.offset = impl_->Written();
  impl_->PutU32(0);  // length, patched by CloseWriteStreamHeader
  return impl_->Failed() ? -1 : 0;
}

// Fills in the number of bytes after the length field: with the field at 8 and the end at 15, the
// length is 15 - 8 - 4 = 3. It counts up to whatever has been written so far, so a nested header
// must be closed before anything is added after its body.
long ZOTMathStream::CloseWriteStreamHeader(ZOTStreamHeaderPos& pos, int, int, const char*) {
  if (!impl_ || impl_->Failed()) return -1;
  size_t end = impl_->Written();
  if (pos.offset > end || end - pos.offset < 4 || end - pos.offset - 4 > UINT32_MAX) {
    impl_->Fail();
    return -1;
  }
  impl_->PatchU32(pos.offset, static_cast<uint32_t>(end - pos.offset - 4));
  return impl_->Failed() ? -1 : 0;
}

long ZOTMathStream::OpenReadStreamHeader(ZOTStreamHeaderPos& pos, int version, int, const char*) {
  if (!impl_) return -1;
  uint32_t magic, v, length;
  if (impl_->GetU32(magic) < 0 || impl_->GetU32(v) < 0 || impl_->GetU32(length) < 0) return -1;
  if (magic != kHeaderMagic || v != static_cast<uint32_t>(version) || length > impl_->Remaining()) {
    impl_->Fail();
    return -1;
  }
  // In a reader the same field holds the end of the body: after a 12-byte header with length 3 it
  // is 15.
  pos.offset = impl_->Position() + length;
  return 0;
}

long ZOTMathStream::CloseReadStreamHeader(ZOTStreamHeaderPos& pos, int, int, const char*) {
  if (!impl_ || impl_->Failed()) return -1;
  // The body must have been read exactly; stopping short of its end or running past it both fail
  // the stream.
  if (impl_->Position() != pos.offset) {
    impl_->Fail();
    return -1;
  }
  return 0;
}

long ZOTMathStream::WriteString(const char* text, const char* label) {
  return WriteString(std::string_view(text ? text : ""), label);
}

long ZOTMathStream::WriteString(std::string_view text, const char*) {
  if (!impl_ || impl_->Failed()) return -1;
  if (text.size() > UINT32_MAX) {
    impl_->Fail();
    return -1;
  }
  impl_->PutU32(static_cast<uint32_t>(text.size()));
  impl_->PutBytes(text.data(), text.size());
  return impl_->Failed() ? -1 : 0;
}

// Take checks the claimed length against the bytes left before anything is copied, so a huge count
// allocates nothing, and text is untouched on failure.
long ZOTMathStream::ReadString(std::string& text, const char*) {
  if (!impl_) return -1;
  uint32_t n;
  std::string_view v;
  if (impl_->GetU32(n) < 0 || impl_->Take(n, v) < 0) return -1;
  text.assign(v);
  return 0;
}

long ZOTMathStream::WriteULong(uint32_t v, const char*) {
  if (!impl_ || impl_->Failed()) return -1;
  impl_->PutU32(v);
  return impl_->Failed() ? -1 : 0;
}

long ZOTMathStream::ReadULong(uint32_t& v, const char*) {
  if (!impl_) return -1;
  return impl_->GetU32(v);
}

long ZOTMathStream::WriteLong(int32_t v, const char* label) {
  return WriteULong(static_cast<uint32_t>(v), label);
}

long ZOTMathStream::ReadLong(int32_t& v, const char*) {
  if (!impl_) return -1;
  uint32_t u;
  if (impl_->GetU32(u) < 0) return -1;
  v = static_cast<int32_t>(u);
  return 0;
}

// No count is written, so the reader has to know n. A null pointer is accepted only with n == 0.
long ZOTMathStream::WriteUChar(const void* bytes, size_t n, const char*) {
  if (!impl_ || impl_->Failed() || (n && !bytes)) {
    if (impl_) impl_->Fail();
    return -1;
  }
  impl_->PutBytes(bytes, n);
  return impl_->Failed() ? -1 : 0;
}

long ZOTMathStream::ReadUChar(void* bytes, size_t n, const char*) {
  if (!impl_) return -1;
  if (n && !bytes) {
    impl_->Fail();
    return -1;
  }
  return impl_->GetBytes(bytes, n);
}

size_t ZOTMathStream::GetLength() const { return impl_ ? impl_->Bytes().size() : 0; }

// The caller's buffer must have room for GetLength() bytes.
void ZOTMathStream::GetMemoryCopy(void* out) const {
  if (!impl_ || !out) return;
  std::string_view b = impl_->Bytes();
  if (!b.empty()) std::memcpy(out, b.data(), b.size());
}

// ---- ZOTPLXStream ----

std::unique_ptr<ZOTPLXStream> ZOTPLXStream::Detached() {
  return std::unique_ptr<ZOTPLXStream>(new ZOTPLXStream(DetachedTag{}));
}

ZOTPLXStream::ZOTPLXStream() : ZOTMathStream(new ZOTMathStreamImpl(), true) {}

ZOTPLXStream::ZOTPLXStream(ZOTAtomicFile* file)
    : ZOTMathStream(new ZOTMathStreamImpl(file), true) {}

ZOTPLXStream::ZOTPLXStream(std::string&& bytes)
    : ZOTMathStream(new ZOTMathStreamImpl(std::move(bytes)), true) {}

// Passing null with false avoids the constructor that would create an impl, so reads and writes
// return -1 from their null checks.
ZOTPLXStream::ZOTPLXStream(DetachedTag) : ZOTMathStream(nullptr, false) {}
