// ZOTRawCollint: a 1-based list of integers.
#pragma once

#include <vector>

class ZOTRawCollint {
 public:
  void Append(int v) { v_.push_back(v); }
  int Size() const { return static_cast<int>(v_.size()); }
  // 1-based; i must be in [1, Size()].
  int operator[](int i) const { return v_[static_cast<size_t>(i - 1)]; }
  const std::vector<int>& Items() const { return v_; }

 private:
  std::vector<int> v_;
};
