// ZOTListValZOTechGet_var: a 1-based list of elements holding one reference
// to each (null elements are allowed and hold nothing).
#pragma once

#include <cstddef>
#include <vector>

#include "ZOTechGet.h"

class ZOTListValZOTechGet_var {
 public:
  // `size` is a capacity hint.
  explicit ZOTListValZOTechGet_var(int size = 0) { v_.reserve(size > 0 ? size : 0); }
  ZOTListValZOTechGet_var(const ZOTListValZOTechGet_var&) = delete;
  ZOTListValZOTechGet_var& operator=(const ZOTListValZOTechGet_var&) = delete;
  ~ZOTListValZOTechGet_var() { RemoveAll(1); }

  // Adds `e` at the end with a reference of its own. The reference is taken
  // once the slot is there, so a push that throws leaves the count as it was.
  void Append(ZOTechGet* e) {
    v_.push_back(e);
    if (e) e->AddRef();
  }
  // Room for `more` elements beyond Size(): so many Appends then allocate
  // nothing and cannot throw. Throws std::bad_alloc.
  void Reserve(int more) { v_.reserve(v_.size() + static_cast<size_t>(more > 0 ? more : 0)); }
  // Exchanges the elements (and their references) of the two lists.
  void Swap(ZOTListValZOTechGet_var& other) noexcept { v_.swap(other.v_); }
  int Size() const { return static_cast<int>(v_.size()); }
  // 1-based; null when i is out of range.
  ZOTechGet* operator[](int i) const {
    return (i >= 1 && i <= Size()) ? v_[static_cast<size_t>(i - 1)] : nullptr;
  }
  // Removes the elements from 1-based `position` on, dropping the list's
  // references to them; allocates nothing.
  void RemoveFrom(int position) {
    const size_t keep = position > 1 ? static_cast<size_t>(position - 1) : 0;
    while (v_.size() > keep) {
      ZOTechGet* e = v_.back();
      v_.pop_back();
      if (e) e->Release();
    }
  }
  // Removes every element, dropping the list's references (argument: pass 1).
  void RemoveAll(int = 1) {
    std::vector<ZOTechGet*> old;
    old.swap(v_);
    for (ZOTechGet* e : old)
      if (e) e->Release();
  }

 private:
  std::vector<ZOTechGet*> v_;
};
