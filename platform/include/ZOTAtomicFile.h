// ZOTAtomicFile: a file written aside and moved into place once complete.
//
// Open makes a fresh temporary file beside the target (never opening anything
// that exists); text appended goes through a buffer of its own and reaches the
// file in large writes as it is produced, so a table of any size is never held
// whole in memory. Commit writes what is left, closes and renames the
// temporary file over the target: readers see the old file or the complete
// new one, never a part. A file that is not committed (a failure, or the
// object destroyed first) is removed, and whatever was at the target stays.
// One object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ZOTUnicodeString.h"

class ZOTAtomicFile {
 public:
  ZOTAtomicFile() = default;
  ZOTAtomicFile(const ZOTAtomicFile&) = delete;
  ZOTAtomicFile& operator=(const ZOTAtomicFile&) = delete;
  ~ZOTAtomicFile();

  // Makes the temporary file for `path`. Returns 0, or a negative value with
  // errno telling why (the target's directory missing or not writable ...).
  // A `durable` file reaches the disk (fsync) before it is renamed into
  // place, so that a system crash after the commit leaves the old file or
  // the whole new one under the name, never an empty or partial one; for the
  // files a run leaves behind, not for those that live only while it runs.
  long Open(const ZOTUnicodeString& path, bool durable = false);

  void Append(std::string_view text) {
    if (text.size() <= capacity_ - used_) {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      Spill(text);
    }
  }
  void Append(char c) {
    if (used_ == capacity_) Spill(std::string_view());
    buffer_[used_++] = c;
  }

  // Overwrites `n` bytes at `offset` of what was appended (a length field
  // known only later), in the buffer or in the file. Returns 0, or a
  // negative value when the range was not appended yet or the write failed.
  long Patch(size_t offset, const void* bytes, size_t n);

  // Writes the rest, flushes it to the disk when durable, closes and renames
  // into place. Returns 0, or a negative
  // value with errno telling why (an earlier write that failed included); the
  // temporary file is then removed and the target left as it was.
  long Commit();

  // Bytes appended so far.
  size_t Size() const { return written_ + used_; }

 private:
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  // Writes the buffer, then `text` (directly when it is large).
  void Spill(std::string_view text);
  bool WriteOut(const char* data, size_t n);
  void Abandon();

  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;  // of buffer_: 0 until the first Open or Spill
  size_t used_ = 0;
  size_t written_ = 0;
  int fd_ = -1;
  int error_ = 0;  // errno of the first failed write, 0 while all went well
  bool durable_ = false;
  std::string temp_;
  std::string path_;
};
