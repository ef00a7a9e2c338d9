// ZOTechSetOfChar: a growing byte buffer for text built in memory.
#pragma once

#include <string>
#include <string_view>

#include "ZOTUnicodeString.h"

class ZOTechSetOfChar {
 public:
  // Appends text (the two integers: pass 0, 0). Fill(nullptr) appends nothing.
  void Fill(const char* text, int = 0, int = 0) {
    if (text) buf_.append(text);
  }
  void Fill(std::string_view text, int = 0, int = 0) { buf_.append(text); }
  void Fill(const ZOTUnicodeString& text, int = 0, int = 0) { buf_.append(text.View()); }
  void Fill(char c) { buf_.push_back(c); }

  // Writes the whole buffer to an open file (ZOTFOpen's number). Returns 0,
  // or a negative value when not everything was written.
  long Write(int fileNumber) const;
  // Copies the buffer into `out`. Returns 0.
  long Write(ZOTUnicodeString& out) const {
    out = ZOTUnicodeString(buf_);
    return 0;
  }
  // Writes the buffer as the whole content of `path`, atomically: into a
  // temporary file beside it, flushed to the disk, then renamed over it. On failure (open, write,
  // flush, rename) the temporary file is removed, any earlier file at `path`
  // is left as it was, errno tells why and the result is negative.
  long WriteFileAtomically(const ZOTUnicodeString& path) const;

  size_t Size() const { return buf_.size(); }
  std::string_view View() const { return buf_; }
  const std::string& Str() const { return buf_; }
  void Clear() { buf_.clear(); }
  void Reserve(size_t n) { buf_.reserve(n); }

 private:
  std::string buf_;
};
