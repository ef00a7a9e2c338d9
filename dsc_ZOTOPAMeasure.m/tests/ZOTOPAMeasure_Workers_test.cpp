// The batch workers: every task of a batch runs once, on the workers and the
// caller, and the batch is done when Run returns; batch after batch.
#include "util/ZOTOPAMeasure_Workers.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZOTSysCalls.h"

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

// The default follows the processors the process may use (faked here: an
// affinity mask of g_cpus processors and no control group), with no cap of
// its own, and the environment variable bounds it.
int g_cpus = 0;

int FakeAffinity(pid_t, size_t size, cpu_set_t* mask) {
  CPU_ZERO_S(size, mask);
  for (int cpu = 0; cpu < g_cpus; ++cpu) CPU_SET_S(cpu, size, mask);
  return 0;
}

int NoControlGroup(const char* path, int flags, mode_t mode) {
  if (std::strncmp(path, "/proc/self/", 11) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST(Workers, DefaultIsTheUsableProcessorsBoundedByTheVariable) {
  ZOTSysCallOverride<int (*)(pid_t, size_t, cpu_set_t*)> affinity(ZOTSysCallTable.sched_getaffinity,
                                                                  &FakeAffinity);
  ZOTSysCallOverride<int (*)(const char*, int, mode_t)> open(ZOTSysCallTable.open, &NoControlGroup);
  const char* const variable = ZOTOPAMeasure_Workers::kThreadsVariable;
  struct Case {
    int cpus;
    const char* asked;  // null: unset
    int threads;
  };
  const Case cases[] = {
      {2, nullptr, 2}, {1, nullptr, 1}, {32, nullptr, 32}, {15, "", 15},
      {8, "3", 3},     {2, "16", 2},    {8, "1", 1},       {4, "0", 4},
      {4, "x", 4},     {4, "2x", 4},    {64, "40", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cpus) + " processors, " + (c.asked ? c.asked : "(unset)"));
    g_cpus = c.cpus;
    if (c.asked) {
      setenv(variable, c.asked, 1);
    } else {
      unsetenv(variable);
    }
    EXPECT_EQ(ZOTOPAMeasure_Workers::DefaultThreads(), c.threads);
  }
  unsetenv(variable);
}

}  // namespace
