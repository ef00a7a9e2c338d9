// ZOTMutex, ZOTMutexLock, ZOTCondVar: the platform's lock, its scope and its
// condition variable, annotated so that clang's thread-safety analysis
// (-Wthread-safety) checks every member declared ZOT_GUARDED_BY one of them.
//
// ZOTMutex is a plain, non-recursive mutex: Lock blocks until this thread
// holds it, Unlock lets it go (the caller must hold it). ZOTMutexLock holds
// one for the life of the object. ZOTCondVar waits with a held ZOTMutex:
// Wait lets the mutex go while it sleeps and holds it again when it returns,
// possibly without a Signal (spurious wake-ups), so callers wait in a loop
// over their condition:
//
//   ZOTMutexLock lock(mu_);
//   while (!ready_) ready_cv_.Wait(mu_);
//
// None of them can fail or throw; all may be used from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "ZOTThreadAnnotations.h"

class ZOT_CAPABILITY("mutex") ZOTMutex {
 public:
  constexpr ZOTMutex() noexcept = default;
  ZOTMutex(const ZOTMutex&) = delete;
  ZOTMutex& operator=(const ZOTMutex&) = delete;

  void Lock() ZOT_ACQUIRE() { mu_.lock(); }
  void Unlock() ZOT_RELEASE() { mu_.unlock(); }
  // Tells the analysis that the caller holds the mutex where it cannot see
  // it (a callback run under the lock); checks nothing at run time.
  void AssertHeld() const ZOT_ASSERT_CAPABILITY(this) {}

 private:
  friend class ZOTCondVar;
  std::mutex mu_;
};

class ZOT_SCOPED_CAPABILITY ZOTMutexLock {
 public:
  explicit ZOTMutexLock(ZOTMutex& mu) ZOT_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~ZOTMutexLock() ZOT_RELEASE() { mu_.Unlock(); }
  ZOTMutexLock(const ZOTMutexLock&) = delete;
  ZOTMutexLock& operator=(const ZOTMutexLock&) = delete;

 private:
  ZOTMutex& mu_;
};

class ZOTCondVar {
 public:
  ZOTCondVar() = default;
  ZOTCondVar(const ZOTCondVar&) = delete;
  ZOTCondVar& operator=(const ZOTCondVar&) = delete;

  // Sleeps until signalled (or woken spuriously). `mu` is held on entry,
  // let go while asleep, held again on return.
  void Wait(ZOTMutex& mu) ZOT_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // Wakes one waiter, or every waiter.
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};
