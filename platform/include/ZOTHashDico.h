// ZOTHashDico: the system library's string-keyed dictionary.
//
// Entries are visited (Next) in insertion order. Insert never replaces: a
// second Insert under a held key adds a second entry, and Locate gives the
// value of the first. Values are untyped pointers the dictionary does not own.
// Not thread-safe for writers; concurrent readers are fine.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

class ZOTHashDico {
 public:
  // `size` is a capacity hint.
  explicit ZOTHashDico(int size = 16);
  ZOTHashDico(const ZOTHashDico&) = delete;
  ZOTHashDico& operator=(const ZOTHashDico&) = delete;

  // Adds an entry. Returns 0. Throws std::bad_alloc, with nothing added.
  long Insert(std::string_view key, void* value);
  // The value of the first entry under `key`, or null when there is none.
  void* Locate(std::string_view key) const;
  // Number of entries (duplicates included).
  int GetNbEntries() const { return static_cast<int>(entries_.size()); }

  // Visits the entries in insertion order: start with cursor 0; each call
  // gives the next entry and returns true, or returns false at the end.
  bool Next(size_t& cursor, std::string_view& key, void*& value) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Each key is held once, in its entry: entries never move (a deque grows
  // without moving them), so the index keeps views of their keys.
  std::deque<std::pair<std::string, void*>> entries_;
  std::unordered_map<std::string_view, size_t, Hash> first_;
};
