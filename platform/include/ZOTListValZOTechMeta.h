// ZOTListValZOTechMeta: a 1-based list of column descriptors.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ZOTechMeta.h"

class ZOTListValZOTechMeta {
 public:
  ZOTListValZOTechMeta() = default;
  ZOTListValZOTechMeta(const ZOTListValZOTechMeta& o) : v_(o.v_) {}
  ZOTListValZOTechMeta& operator=(const ZOTListValZOTechMeta& o) {
    v_ = o.v_;
    snap_.store(nullptr);
    return *this;
  }

  void Append(const ZOTechMeta& m) {
    v_.push_back(m);
    snap_.store(nullptr);
  }
  // 1-based position of the first equal descriptor, 0 when absent.
  // The second argument (callers pass 1) has no effect.
  int Locate(const ZOTechMeta& m, int = 1) const;
  int Size() const { return static_cast<int>(v_.size()); }
  // 1-based; i must be in [1, Size()].
  const ZOTechMeta& operator[](int i) const { return v_[static_cast<size_t>(i - 1)]; }
  void RemoveAll() {
    v_.clear();
    snap_.store(nullptr);
  }

  const std::vector<ZOTechMeta>& Items() const { return v_; }
  // An immutable shared copy of the current content, made once and reused
  // until the list changes (records keep it as their primary key cheaply).
  // Threads may take snapshots of one unchanging list at the same time.
  std::shared_ptr<const std::vector<ZOTechMeta>> Snapshot() const;

 private:
  std::vector<ZOTechMeta> v_;
  mutable std::atomic<std::shared_ptr<const std::vector<ZOTechMeta>>> snap_;
};
