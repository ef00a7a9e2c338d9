// Binary streams of the table library.
//
// ZOTMathStreamImpl is the implementation object: a byte buffer with a read
// cursor and a sticky failure flag. ZOTMathStream (and its file-side kin
// ZOTPLXStream) put the typed primitives on top of it. Writers append; readers
// consume in the order and widths written. Every read checks its length
// against the bytes left first: a read past the end, a bad header, or a
// length that the bytes cannot back fails (negative result), sets the failure
// flag, and every later read fails too. Nothing is ever read out of bounds,
// and no allocation is made from a length that was not checked.
//
// Encodings (little endian): U32/I32 4 bytes; Text8 and Unicode a U32 length
// then the bytes; Bytes(n) raw; a header is a magic U32, the version as U32
// and the U32 length of what it brackets, patched when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ZOTUnicodeString.h"

class ZOTAtomicFile;

class ZOTMathStreamImpl {
 public:
  // An empty buffer for writing.
  ZOTMathStreamImpl() = default;
  // A writer straight into an open `file`, which must outlive it: what is
  // written reaches the file as it goes (in the file's large writes) instead
  // of being held; headers are patched in place. Bytes() is then empty.
  explicit ZOTMathStreamImpl(ZOTAtomicFile* file);
  // A reader over `n` bytes at `bytes`, which must outlive it (no copy).
  ZOTMathStreamImpl(const void* bytes, size_t n);
  // A reader that owns its bytes.
  explicit ZOTMathStreamImpl(std::string&& bytes);
  // Not copyable: a reader's view may point into its own buffer.
  ZOTMathStreamImpl(const ZOTMathStreamImpl&) = delete;
  ZOTMathStreamImpl& operator=(const ZOTMathStreamImpl&) = delete;

  // Prepares the implementation for a single-version stream. Has no effect.
  void BootSingleVersion() {}

  long WriteUnicode(const ZOTUnicodeString& s);
  long ReadUnicode(ZOTUnicodeString& s);

  // Raw access for the primitives.
  void PutBytes(const void* p, size_t n);
  void PutU32(uint32_t v);
  // Fails (negative) unless n bytes are left.
  long GetBytes(void* p, size_t n);
  long GetU32(uint32_t& v);
  // A view of the next n bytes and consumes them; fails unless n are left.
  long Take(size_t n, std::string_view& view);

  size_t Remaining() const { return failed_ ? 0 : data_.size() - pos_; }
  size_t Position() const { return pos_; }
  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }
  // What was written (a writer in memory), or the bytes read over (reader).
  std::string_view Bytes() const { return data_; }
  // Bytes written so far, into memory or into the file.
  size_t Written() const;
  // Patches 4 bytes at `offset` of what a writer wrote.
  void PatchU32(size_t offset, uint32_t v);

 private:
  std::string own_;          // writer's buffer, or an owning reader's bytes
  std::string_view data_{};  // what is read; for a writer, refreshed from own_
  size_t pos_ = 0;
  bool failed_ = false;
  bool writer_ = true;
  ZOTAtomicFile* file_ = nullptr;  // a writer into a file
};

// Where a header was opened; handed back when it is closed.
struct ZOTStreamHeaderPos {
  size_t offset = 0;  // of the length field (writer) or of the end (reader)
};

class ZOTMathStream {
 public:
  // With a null implementation the stream makes and owns an empty writer.
  explicit ZOTMathStream(ZOTMathStreamImpl* impl = nullptr);
  // A reader over `n` bytes (not copied; they must outlive the stream). The
  // implementation argument (callers pass null) is ignored.
  ZOTMathStream(const void* bytes, size_t n, ZOTMathStreamImpl* impl);
  virtual ~ZOTMathStream();
  ZOTMathStream(const ZOTMathStream&) = delete;
  ZOTMathStream& operator=(const ZOTMathStream&) = delete;

  // The implementation object, or null for a stream made without one.
  ZOTMathStreamImpl* GetImpl() const { return impl_; }

  // All primitives return 0, or a negative value on failure.
  long OpenWriteStreamHeader(ZOTStreamHeaderPos& pos, int version, int expected, const char* label);
  long CloseWriteStreamHeader(ZOTStreamHeaderPos& pos, int version, int expected,
                              const char* label);
  // Fails when the magic or the version differs, or the length runs past the
  // bytes left.
  long OpenReadStreamHeader(ZOTStreamHeaderPos& pos, int version, int expected, const char* label);
  // Fails unless exactly the bracketed bytes were consumed.
  long CloseReadStreamHeader(ZOTStreamHeaderPos& pos, int version, int expected, const char* label);

  long WriteString(const char* text, const char* label = "");  // null writes ""
  long WriteString(std::string_view text, const char* label = "");
  long ReadString(std::string& text, const char* label = "");
  long WriteULong(uint32_t v, const char* label = "");
  long ReadULong(uint32_t& v, const char* label = "");
  long WriteLong(int32_t v, const char* label = "");
  long ReadLong(int32_t& v, const char* label = "");
  long WriteUChar(const void* bytes, size_t n, const char* label = "");
  long ReadUChar(void* bytes, size_t n, const char* label = "");

  // Bytes written so far, and a copy of them into `out` (GetLength() bytes).
  size_t GetLength() const;
  void GetMemoryCopy(void* out) const;
  // Bytes not read yet (0 after a failure).
  size_t Remaining() const { return impl_ ? impl_->Remaining() : 0; }
  bool Failed() const { return !impl_ || impl_->Failed(); }

 protected:
  ZOTMathStream(ZOTMathStreamImpl* impl, bool own) : impl_(impl), own_(own) {}

 private:
  ZOTMathStreamImpl* impl_;
  bool own_;
};

// The stream the host hands to a report's WriteSite and ReadSite. The host
// reads a stream file whole into it, or writes what it holds to the file.
class ZOTPLXStream : public ZOTMathStream {
 public:
  // A stream without an implementation object (every primitive fails).
  static std::unique_ptr<ZOTPLXStream> Detached();
  // A writer.
  ZOTPLXStream();
  // A writer straight into an open file (see ZOTMathStreamImpl).
  explicit ZOTPLXStream(ZOTAtomicFile* file);
  // A reader over bytes it owns.
  explicit ZOTPLXStream(std::string&& bytes);

 private:
  struct DetachedTag {};
  explicit ZOTPLXStream(DetachedTag);
};
