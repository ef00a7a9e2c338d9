// For tests only: preloaded (LD_PRELOAD) into a program, this library
// replaces operator new and delete so that one allocation fails, for the
// allocation sweeps that show every position ends soundly:
//
//   ZOT_TEST_FAIL_ALLOC=N   the N-th allocation (counted from 1) fails:
//                           std::bad_alloc, or null for the nothrow forms;
//                           0 or unset: none fails
//   ZOT_TEST_ALLOC_COUNT    a file to which the process appends, at its end,
//                           how many allocations it made ("<count>\n")
//
// The count is of the whole process, every thread, from its start.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<long> g_calls{0};
long g_failAt = 0;  // read once, before main

bool Fails() { return g_calls.fetch_add(1, std::memory_order_relaxed) + 1 == g_failAt; }

void* Allocate(std::size_t size) {
  if (Fails()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (Fails()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded != 0 ? rounded : a);
}

struct Setup {
  Setup() {
    if (const char* n = std::getenv("ZOT_TEST_FAIL_ALLOC")) g_failAt = std::atol(n);
  }
  ~Setup() {
    const char* path = std::getenv("ZOT_TEST_ALLOC_COUNT");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[32];
    int n = 0;
    for (long c = g_calls.load(); n == 0 || c > 0; c /= 10)
      line[n++] = static_cast<char>('0' + c % 10);
    for (int i = 0; i < n / 2; ++i) std::swap(line[i], line[n - 1 - i]);
    line[n++] = '\n';
    (void)!::write(fd, line, static_cast<size_t>(n));
    ::close(fd);
  }
};
Setup g_setup;

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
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
