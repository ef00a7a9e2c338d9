// ZOTAtomicFile: a file written aside and moved into place once complete.
//
// Open makes a fresh temporary file beside the target (never opening anything
// that exists); text appended goes through a buffer of its own and reaches the
// file in large writes as it is produced, so a table of any size is never held
// whole in memory. Commit writes what is left, closes and renames the
// temporary file over the target: readers see the old file or the complete
// new one, never a part. A file that is not committed (a failure, or the
// object destroyed first) is removed, and whatever was at the target stays.
// One object belongs to one thread. A whole file is written with
// ZOTWriteFileAtomically, which holds one of these for the caller.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ZOTUnicodeString.h"

struct ZOTAtomicFileOptions {
  // Reaches the disk (fsync) before it is renamed into place, so that a
  // system crash after the commit leaves the old file or the whole new one
  // under the name, never an empty or partial one; for the files a run
  // leaves behind, not for those that live only while it runs.
  bool durable = false;
  // Put in place only when nothing exists at the target (a hard link, or a
  // rename that never replaces where the file system has no links): a
  // concurrent writer's file, or any file, directory or symbolic link found
  // there, is never replaced nor followed.
  bool noReplace = false;
  // Permission bits of the new file; negative: 0666 less the umask.
  int mode = -1;
  // The temporary name: when empty, the target's name followed by ".tmp."
  // and a number unique to the process and call; else this stem, in the
  // target's directory, followed by six random characters.
  std::string_view tempStem{};
};

class ZOTAtomicFile {
 public:
  ZOTAtomicFile() = default;
  ZOTAtomicFile(const ZOTAtomicFile&) = delete;
  ZOTAtomicFile& operator=(const ZOTAtomicFile&) = delete;
  ~ZOTAtomicFile();

  // Makes the temporary file for `path`. Returns 0, or a negative value with
  // errno telling why (the target's directory missing or not writable ...).
  // Until the next Open, whatever is appended to a file that could not be
  // made goes nowhere.
  long Open(const ZOTUnicodeString& path, const ZOTAtomicFileOptions& options);
  long Open(const ZOTUnicodeString& path, bool durable = false) {
    return Open(path, ZOTAtomicFileOptions{.durable = durable});
  }

  void Append(std::string_view text) {
    if (text.size() <= capacity_ - used_) {
      // memcpy may not be given a null pointer, even for no bytes: the
      // buffer is made at the first spill, and an empty text may have none.
      if (text.empty()) return;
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

  // Appends the rest of the open file `fd`, from its offset to its end (in
  // the kernel where the kernel and the file systems allow it, else by
  // reading and writing). Returns 0, or a negative value with errno telling
  // why; a failure also fails the Commit.
  long AppendFrom(int fd);

  // Overwrites `n` bytes at `offset` of what was appended (a length field
  // known only later), in the buffer or in the file. Returns 0, or a
  // negative value when the range was not appended yet or the write failed.
  long Patch(size_t offset, const void* bytes, size_t n);

  // Writes what is buffered and, when durable, flushes what was appended so
  // far to the disk, so that the Commit after it has only its own to wait
  // for. Returns 0, or a negative value with errno telling why; a failure
  // also fails the Commit.
  long Sync();

  // Writes the rest, flushes it to the disk when durable, closes and renames
  // into place. Returns 0; 1 for a noReplace file when something was already
  // at the target (nothing changed there); or a negative value with errno
  // telling why (an earlier write that failed included). The temporary file
  // is removed in every case but success, and the target left as it was.
  long Commit();

  // True between an Open that made the temporary file and the Commit.
  bool IsOpen() const { return fd_ >= 0; }
  // The errno of the failed Open or of the first failed write, else 0.
  int Error() const { return error_; }

  // Bytes appended so far.
  size_t Size() const { return written_ + used_; }

 private:
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  // A durable file's written bytes are handed to the disk by this much.
  static constexpr size_t kWritebackBytes = size_t{8} << 20;
  // Writes the buffer, then `text` (directly when it is large).
  void Spill(std::string_view text);
  bool WriteOut(const char* data, size_t n);
  bool CopyByReading(int in);
  // Puts the closed temporary file in place: 0, 1 (noReplace, something is
  // there) or -1 with errno set.
  long PutInPlace();
  void Abandon();

  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;  // of buffer_: 0 until the first Open or Spill
  size_t used_ = 0;
  size_t written_ = 0;
  size_t startedOut_ = 0;  // written bytes whose writeback was started
  int fd_ = -1;
  int error_ = 0;  // errno of the first failed write, 0 while all went well
  bool durable_ = false;
  bool noReplace_ = false;
  int mode_ = -1;
  std::string temp_;
  std::string path_;
};
