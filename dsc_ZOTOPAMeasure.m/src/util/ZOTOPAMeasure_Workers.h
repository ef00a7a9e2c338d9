// A few threads that share the tasks of one batch with the thread that hands
// them out, for passes whose work splits into independent pieces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "ZOTMutex.h"

class ZOTOPAMeasure_Workers {
 public:
  // The threads a pass uses by default, the caller's included: the
  // processors this process may use (its affinity mask, bounded by its
  // control group's CPU quota), at most the number in the environment
  // variable kThreadsVariable when it is one (1 makes every pass serial).
  static constexpr const char* kThreadsVariable = "ZOTOPAMEASURE_THREADS";
  static int DefaultThreads();

  // Starts threads - 1 threads (the caller is the last one). A thread that
  // cannot be started is done without: with none, every task runs on the
  // calling thread.
  explicit ZOTOPAMeasure_Workers(int threads);
  // Ends and joins the threads. Not while Run is under way.
  ~ZOTOPAMeasure_Workers();
  ZOTOPAMeasure_Workers(const ZOTOPAMeasure_Workers&) = delete;
  ZOTOPAMeasure_Workers& operator=(const ZOTOPAMeasure_Workers&) = delete;

  // The threads that run tasks, the caller's included.
  int Threads() const { return static_cast<int>(threads_.size()) + 1; }

  // Runs task(i) once for every i in [0, n), on the threads and the caller,
  // and returns when every task has returned; what the tasks wrote is then
  // visible to the caller. `task` must not throw. Called from one thread.
  void Run(size_t n, const std::function<void(size_t)>& task) {
    Start(n, task);
    Wait();
  }
  // Run in two halves: Start hands the tasks to the threads and returns at
  // once, so that the caller may do other work meanwhile; Wait takes the
  // caller's share of them and returns when every task has returned. `task`
  // must live until then. With no thread, Wait runs them all.
  void Start(size_t n, const std::function<void(size_t)>& task);
  void Wait();

 private:
  void Loop();
  void Drain(const std::function<void(size_t)>& task, size_t n);

  ZOTMutex mu_;
  ZOTCondVar start_;  // a batch was started, or stop_
  ZOTCondVar done_;   // busy_ fell to 0
  const std::function<void(size_t)>* task_ ZOT_GUARDED_BY(mu_) = nullptr;
  size_t n_ ZOT_GUARDED_BY(mu_) = 0;
  uint64_t batch_ ZOT_GUARDED_BY(mu_) = 0;
  size_t busy_ ZOT_GUARDED_BY(mu_) = 0;
  bool stop_ ZOT_GUARDED_BY(mu_) = false;
  std::atomic<size_t> next_{0};  // next task to take
  std::vector<std::thread> threads_;
};
