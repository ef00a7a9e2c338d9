// ZOTUnicodeString: the system library's text string.
//
// Text is byte-transparent: the string holds UTF-8 (or any bytes) and every
// conversion to and from 8-bit text keeps the bytes as they are. Lengths and
// positions count bytes. Not thread-safe; a string belongs to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ZOTUnicodeString {
 public:
  ZOTUnicodeString() = default;
  ZOTUnicodeString(const char* text) : s_(text ? text : "") {}   // NOLINT: implicit by design
  ZOTUnicodeString(std::string_view text) : s_(text) {}          // NOLINT
  ZOTUnicodeString(std::string&& text) : s_(std::move(text)) {}  // NOLINT
  ZOTUnicodeString(const std::string& text) : s_(text) {}        // NOLINT

  // Length in characters (bytes).
  int GetLengthInChar() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }

  // Position of the first occurrence of `what` at or after `from`, or -1.
  int SearchSubString(const ZOTUnicodeString& what, int from = 0) const;
  // Up to `count` characters from `start` (all the rest when count < 0).
  ZOTUnicodeString SubString(int start, int count = -1) const;
  // The NUL-terminated bytes; valid until the string changes.
  const char* CastToCharPtr() const { return s_.c_str(); }
  const char* ConvertToChar() const { return s_.c_str(); }
  // 2 when both strings hold the same bytes, 0 otherwise.
  int Compare(const ZOTUnicodeString& other) const { return s_ == other.s_ ? 2 : 0; }
  // Replaces the content with `number` printed by `format`, which holds one
  // integer directive: "%d" (the number is cast to int) or "%lld".
  void BuildFromNum(long long number, const char* format);
  // Removes the first occurrence of `oldText` and puts `newText` in its place.
  // Returns 1 when a replacement was made, 0 otherwise.
  int ReplaceSubString(const ZOTUnicodeString& oldText, const ZOTUnicodeString& newText);
  // Replaces every occurrence; returns the number of replacements.
  int ReplaceAll(const ZOTUnicodeString& oldText, const ZOTUnicodeString& newText);
  // Removes `count` characters from `position` (clamped to the string).
  void Remove(int position, int count);
  char operator[](int i) const { return s_[static_cast<size_t>(i)]; }

  ZOTUnicodeString& operator+=(std::string_view more) {
    s_.append(more);
    return *this;
  }
  ZOTUnicodeString& operator+=(const ZOTUnicodeString& more) {
    s_.append(more.s_);
    return *this;
  }
  ZOTUnicodeString& operator+=(char c) {
    s_.push_back(c);
    return *this;
  }
  bool operator==(const ZOTUnicodeString& other) const { return s_ == other.s_; }
  bool operator!=(const ZOTUnicodeString& other) const { return s_ != other.s_; }
  bool operator<(const ZOTUnicodeString& other) const { return s_ < other.s_; }

  const std::string& Str() const { return s_; }
  std::string& Mutable() { return s_; }
  std::string_view View() const { return s_; }

 private:
  std::string s_;
};
