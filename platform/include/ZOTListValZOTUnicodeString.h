// ZOTListValZOTUnicodeString: a 1-based list of texts.
#pragma once

#include <vector>

#include "ZOTUnicodeString.h"

class ZOTListValZOTUnicodeString {
 public:
  void Append(const ZOTUnicodeString& s) { v_.push_back(s); }
  int Size() const { return static_cast<int>(v_.size()); }
  // 1-based; i must be in [1, Size()].
  const ZOTUnicodeString& operator[](int i) const { return v_[static_cast<size_t>(i - 1)]; }
  void RemoveAll() { v_.clear(); }

 private:
  std::vector<ZOTUnicodeString> v_;
};
