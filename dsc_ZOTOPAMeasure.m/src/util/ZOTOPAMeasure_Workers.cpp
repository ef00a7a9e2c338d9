// The batch workers: threads that wait for a batch, take its tasks one by one
// from a shared counter, and report when they have none left.
#include "util/ZOTOPAMeasure_Workers.h"

#include <algorithm>
#include <cstdlib>

#include "ZOTEnv.h"
#include "ZOTProcessors.h"

int ZOTOPAMeasure_Workers::DefaultThreads() {
  const int usable = ZOTProcessors::Usable();
  if (const char* asked = ZOTGetEnv(kThreadsVariable); asked && *asked) {
    char* end = nullptr;
    const long n = std::strtol(asked, &end, 10);
    // A number above the usable count is cut to it: 8 asked with 4 usable gives 4. Text with a
    // tail, such as "4x", or a number below 1 is ignored.
    if (*end == '\0' && n >= 1) return static_cast<int>(std::min<long>(n, usable));
  }
  return usable;
}

ZOTOPAMeasure_Workers::ZOTOPAMeasure_Workers(int threads) {
  const int extra = std::max(threads, 1) - 1;
  for (int t = 0; t < extra; ++t) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (...) {  // no thread (or no memory for one): fewer workers
      break;
    }
  }
}

ZOTOPAMeasure_Workers::~ZOTOPAMeasure_Workers() {
  {
    // Set under the lock so that no worker can miss it between testing stop_ and going to sleep.
    ZOTMutexLock lock(mu_);
    stop_ = true;
  }
  start_.SignalAll();
  for (std::thread& t : threads_) t.join();
}

void ZOTOPAMeasure_Workers::Drain(const std::function<void(size_t)>& task, size_t n) {
  // Relaxed order is enough: the counter only gives out each index once, while the batch's data
  // passes between threads through mu_.
  for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < n;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    task(i);
  }
}

void ZOTOPAMeasure_Workers::Start(size_t n, const std::function<void(size_t)>& task) {
  ZOTMutexLock lock(mu_);
  task_ = &task;
  n_ = n;
  if (threads_.empty()) return;
  next_.store(0, std::memory_order_relaxed);
  // Every worker counts as busy, even one that will find no task left, so Wait cannot return while
  // one may still use the task or next_.
  busy_ = threads_.size();
  ++batch_;
  start_.SignalAll();
}

void ZOTOPAMeasure_Workers::Wait() {
  const std::function<void(size_t)>* task;
  size_t n;
  {
    ZOTMutexLock lock(mu_);
    task = task_;
    n = n_;
  }
  if (!task) return;
  if (threads_.empty()) {
    for (size_t i = 0; i < n; ++i) (*task)(i);
  } else {
    Drain(*task, n);
  }
  ZOTMutexLock lock(mu_);
  while (busy_ != 0) done_.Wait(mu_);
  // Cleared so that a Wait without a new Start returns at once.
  task_ = nullptr;
}

void ZOTOPAMeasure_Workers::Loop() {
  uint64_t seen = 0;
  mu_.Lock();
  for (;;) {
    while (!stop_ && batch_ == seen) start_.Wait(mu_);
    if (stop_) break;
    // Remembered so that this worker joins each batch only once.
    seen = batch_;
    const std::function<void(size_t)>* task = task_;
    const size_t n = n_;
    mu_.Unlock();
    Drain(*task, n);
    mu_.Lock();
    if (--busy_ == 0) done_.Signal();
  }
  mu_.Unlock();
}
