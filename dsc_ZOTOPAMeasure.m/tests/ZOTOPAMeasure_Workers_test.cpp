// The batch workers: every task of a batch runs once, on the workers and the
// caller, and the batch is done when Run returns; batch after batch.
#include "util/ZOTOPAMeasure_Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Workers, EveryTaskOnceBatchAfterBatch) {
  for (const int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    ZOTOPAMeasure_Workers workers(threads);
    EXPECT_EQ(workers.Threads(), threads);
    for (const size_t n : {0u, 1u, 2u, 7u, 64u, 1000u}) {
      // Plain counters, not atomics: Run's return must make them visible.
      std::vector<int> runs(n, 0);
      std::atomic<int> live{0};
      std::atomic<int> most{0};
      workers.Run(n, [&](size_t i) {
        const int now = live.fetch_add(1) + 1;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        ++runs[i];
        live.fetch_sub(1);
      });
      EXPECT_EQ(live.load(), 0);
      EXPECT_LE(most.load(), threads);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i], 1) << "task " << i;
    }
  }
}

// Start returns at once; the caller works meanwhile; Wait ends the batch.
TEST(Workers, StartThenWaitWithTheCallerBusyMeanwhile) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    ZOTOPAMeasure_Workers workers(threads);
    std::vector<int> runs(100, 0);
    for (int batch = 1; batch <= 3; ++batch) {
      const std::function<void(size_t)> task = [&](size_t i) { ++runs[i]; };
      workers.Start(runs.size(), task);
      int meanwhile = 0;
      for (int i = 0; i < 1000; ++i) meanwhile += i;
      EXPECT_EQ(meanwhile, 499500);
      workers.Wait();
      for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], batch) << "task " << i;
    }
    workers.Wait();  // no batch under way: nothing to do
  }
}

TEST(Workers, TasksRunOnSeveralThreads) {
  ZOTOPAMeasure_Workers workers(4);
  std::set<std::thread::id> seen;
  std::vector<std::thread::id> ids(64);
  // Each task waits a little, so that one thread cannot take them all.
  workers.Run(ids.size(), [&](size_t i) {
    ids[i] = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  seen.insert(ids.begin(), ids.end());
  EXPECT_GT(seen.size(), 1u);
  EXPECT_LE(seen.size(), 4u);
}

TEST(Workers, DefaultIsTheHardwareCapped) {
  const int threads = ZOTOPAMeasure_Workers::DefaultThreads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, ZOTOPAMeasure_Workers::kMaxThreads);
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware >= 1 && hardware <= ZOTOPAMeasure_Workers::kMaxThreads) {
    EXPECT_EQ(threads, static_cast<int>(hardware));
  }
}

}  // namespace
