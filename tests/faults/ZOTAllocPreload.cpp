// For tests only: preloaded (LD_PRELOAD) into the host, this library makes
// the process's allocations fail, from its start to its end, as
// ZOT_TEST_ALLOC_FAIL says:
//
//   ZOT_TEST_ALLOC_FAIL=first:count   as in ZOTAllocFault::Plan (count -1:
//                                     every allocation from `first` on)
//
// When ZOT_TEST_ALLOC_SEEN names a file, the process writes to it, at its
// normal end, how many allocations it made ("<n>\n").
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "ZOTAllocFault.h"

namespace {

// Never destroyed: the fault lasts until the process ends.
alignas(ZOTAllocFault) unsigned char storage[sizeof(ZOTAllocFault)];
ZOTAllocFault* fault = nullptr;

void WriteSeen() {
  const char* path = std::getenv("ZOT_TEST_ALLOC_SEEN");
  if (fault == nullptr || path == nullptr) return;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%ld\n", fault->Seen());
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
  }
  ::close(fd);
}

__attribute__((constructor)) void Arm() {
  const char* spec = std::getenv("ZOT_TEST_ALLOC_FAIL");
  if (spec == nullptr) return;
  long first = 0, count = 0;
  if (std::sscanf(spec, "%ld:%ld", &first, &count) != 2) return;
  // first 0: nothing fails, the allocations are only counted.
  fault = new (storage)
      ZOTAllocFault({.first = first > 0 ? first : -1, .count = first > 0 ? count : 0});
  std::atexit(WriteSeen);
}

}  // namespace
