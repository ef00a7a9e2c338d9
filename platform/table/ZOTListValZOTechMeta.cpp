// ZOTListValZOTechMeta: 1-based descriptor list.
#include "ZOTListValZOTechMeta.h"

int ZOTListValZOTechMeta::Locate(const ZOTechMeta& m, int) const {
  for (size_t i = 0; i < v_.size(); ++i)
    if (v_[i] == m) return static_cast<int>(i + 1);
  return 0;
}

std::shared_ptr<const std::vector<ZOTechMeta>> ZOTListValZOTechMeta::Snapshot() const {
  std::shared_ptr<const std::vector<ZOTechMeta>> s = snap_.load();
  if (s) return s;
  auto fresh = std::make_shared<const std::vector<ZOTechMeta>>(v_);
  // The first snapshot stored wins, so that every caller shares one copy.
  return snap_.compare_exchange_strong(s, fresh) ? fresh : s;
}
