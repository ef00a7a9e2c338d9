// For tests only: preloaded (LD_PRELOAD) into a program, this library brings
// ZOTAllocFault's replaced operator new and arms it as the environment says,
// for the allocation sweeps of whole programs:
//
//   ZOT_TEST_FAIL_ALLOC=N       the N-th allocation from the library's load
//                               (counted from 1) fails: std::bad_alloc, or
//                               null for the nothrow forms
//   ZOT_TEST_ALLOC_REACHED=FILE at the process's normal end, "reached\n" or
//                               "not reached\n" is appended to FILE: a sweep
//                               ends at the first N the program never reached
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "ZOTAllocFault.h"

namespace {

class PreloadedAllocFault {
 public:
  PreloadedAllocFault() {
    const char* n = std::getenv("ZOT_TEST_FAIL_ALLOC");
    if (n && std::atol(n) > 0) fault_.emplace(ZOTAllocFault::Plan{.first = std::atol(n)});
  }
  ~PreloadedAllocFault() {
    if (!fault_) return;
    const bool reached = fault_->Reached();
    fault_.reset();
    const char* path = std::getenv("ZOT_TEST_ALLOC_REACHED");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* line = reached ? "reached\n" : "not reached\n";
    size_t size = 0;
    while (line[size]) ++size;
    (void)!::write(fd, line, size);
    ::close(fd);
  }

 private:
  std::optional<ZOTAllocFault> fault_;
};

PreloadedAllocFault g_fault;

}  // namespace
