// The first failure of several threads: each reports what went wrong, the
// first report is kept, and the thread that started them reads it once they
// are done.
#pragma once

#include <utility>

#include "ZOTMutex.h"

namespace verdict {

// `T` is a failure that its default value says is none: an error text, an
// std::exception_ptr.
template <typename T>
class FirstFailure {
 public:
  // Keeps `failure` unless one was kept before.
  void Keep(T failure) ZOT_EXCLUDES(mu_) {
    ZOTMutexLock lock(mu_);
    if (first_ == T{}) first_ = std::move(failure);
  }
  // The failure kept first, or T{} when none was.
  T Get() ZOT_EXCLUDES(mu_) {
    ZOTMutexLock lock(mu_);
    return first_;
  }

 private:
  ZOTMutex mu_;
  T first_ ZOT_GUARDED_BY(mu_){};
};

}  // namespace verdict
