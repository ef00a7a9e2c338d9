// ZOTHashDico: string-keyed dictionary visited in insertion order.
#include "ZOTHashDico.h"

ZOTHashDico::ZOTHashDico(int size) {
  if (size > 0) first_.reserve(static_cast<size_t>(size));
}

long ZOTHashDico::Insert(std::string_view key, void* value) {
  entries_.emplace_back(std::string(key), value);
  // try_emplace keeps the first entry's index under a repeated key. An
  // entry that cannot be indexed is taken back: all or nothing.
  try {
    first_.try_emplace(std::string_view(entries_.back().first), entries_.size() - 1);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  return 0;
}

void* ZOTHashDico::Locate(std::string_view key) const {
  auto it = first_.find(key);
  return it == first_.end() ? nullptr : entries_[it->second].second;
}

bool ZOTHashDico::Next(size_t& cursor, std::string_view& key, void*& value) const {
  if (cursor >= entries_.size()) return false;
  key = entries_[cursor].first;
  value = entries_[cursor].second;
  ++cursor;
  return true;
}
