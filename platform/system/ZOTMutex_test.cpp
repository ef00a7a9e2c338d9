// ZOTMutex, ZOTMutexLock and ZOTCondVar: a hand-over between threads through
// a wait loop, and mutual exclusion under the scoped lock.
#include "ZOTMutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A one-slot mailbox: the producer waits for the slot to empty, the consumer
// for it to fill; every value arrives once, in order.
struct Mailbox {
  ZOTMutex mu;
  ZOTCondVar changed;
  int value ZOT_GUARDED_BY(mu) = 0;
  bool full ZOT_GUARDED_BY(mu) = false;

  void Put(int v) {
    ZOTMutexLock lock(mu);
    while (full) changed.Wait(mu);
    value = v;
    full = true;
    changed.SignalAll();
  }
  int Take() {
    ZOTMutexLock lock(mu);
    while (!full) changed.Wait(mu);
    full = false;
    changed.SignalAll();
    return value;
  }
};

TEST(ZOTMutex, CondVarHandsEveryValueOverInOrder) {
  Mailbox box;
  constexpr int kValues = 2000;
  std::vector<int> got;
  std::thread consumer([&] {
    for (int i = 0; i < kValues; ++i) got.push_back(box.Take());
  });
  for (int i = 1; i <= kValues; ++i) box.Put(i);
  consumer.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kValues));
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i + 1);
}

struct Counter {
  ZOTMutex mu;
  long count ZOT_GUARDED_BY(mu) = 0;
};

TEST(ZOTMutex, ScopedLockExcludesOtherThreads) {
  Counter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 20000; ++i) {
        ZOTMutexLock lock(c.mu);
        ++c.count;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ZOTMutexLock lock(c.mu);
  EXPECT_EQ(c.count, 80000);
}

}  // namespace
