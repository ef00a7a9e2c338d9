// The replaced global operator new and delete behind ZOTAllocFault. Memory
// comes from malloc (aligned_alloc for the aligned forms) and goes back to
// free, in every form. With ZOT_ALLOC_FAULT_TRACE in the environment, each
// failed allocation's stack is printed on standard error.
#include "ZOTAllocFault.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free; g++ cannot see that through the
// inlined forms of new and delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> nothrowOnly{false};
// Allocations still to pass before the first failure, then those to fail
// (-1: all).
std::atomic<long> toPass{0};
std::atomic<long> toFail{0};
std::atomic<long> failed{0};
std::atomic<long> seen{0};

// With ZOT_ALLOC_FAULT_TRACE set, the stack of each failed allocation goes
// to standard error: where a sweep's position lies.
void Trace() {
  static const bool on = std::getenv("ZOT_ALLOC_FAULT_TRACE") != nullptr;
  if (!on) return;
  void* frames[32];
  const int n = backtrace(frames, 32);
  const char line[] = "ZOTAllocFault: allocation failed at\n";
  if (::write(STDERR_FILENO, line, sizeof line - 1) < 0) return;
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

// True when this allocation is to fail.
bool Fails(bool nothrow) {
  if (!armed.load(std::memory_order_acquire)) return false;
  if (nothrowOnly.load(std::memory_order_relaxed) && !nothrow) return false;
  seen.fetch_add(1, std::memory_order_relaxed);
  if (toPass.fetch_sub(1) > 0) return false;
  for (long left = toFail.load(); left != 0;) {
    if (left < 0 || toFail.compare_exchange_weak(left, left - 1)) {
      failed.fetch_add(1);
      Trace();
      return true;
    }
  }
  return false;
}

void* Allocate(std::size_t size, bool nothrow) {
  if (Fails(nothrow)) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t align, bool nothrow) {
  if (Fails(nothrow)) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = size == 0 ? a : (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}

}  // namespace

ZOTAllocFault::ZOTAllocFault(Plan plan) {
  if (armed.load()) std::abort();  // one fault at a time
  nothrowOnly.store(plan.nothrowOnly);
  toPass.store(plan.first - 1);
  toFail.store(plan.count);
  failed.store(0);
  seen.store(0);
  armed.store(true, std::memory_order_release);
}

ZOTAllocFault::~ZOTAllocFault() { armed.store(false, std::memory_order_release); }

bool ZOTAllocFault::Reached() const { return toPass.load() < 0; }

long ZOTAllocFault::Failed() const { return failed.load(); }

long ZOTAllocFault::Seen() const { return seen.load(); }

void* operator new(std::size_t size) {
  if (void* p = Allocate(size, false)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size, false)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align, false)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align, false)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align, true);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align, true);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
