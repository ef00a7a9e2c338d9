// For tests only: preloaded (LD_PRELOAD) into the host and the slaves it
// starts, this library makes one fault through the system-call table for the
// life of each process, as ZOT_TEST_FAULT names it:
//
//   ZOT_TEST_FAULT=call:error:first:count:pathPart
//     call   open read write pwrite fsync close copy_file_range rename link
//            mkostemp mkdtemp unlink spawn waitpid
//     error  an errno name (ENOSPC, EIO, EINTR ...) or "short"
//     first, count, pathPart   as in ZOTSysFault::Plan
//
// When ZOT_TEST_FAULT_HITS names a file, each process appends to it, at its
// end, how many calls the fault changed ("<hits>\n").
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ZOTSysFault.h"

namespace {

struct Named {
  const char* name;
  int value;
};

constexpr Named kCalls[] = {
    {"open", ZOTSysFault::Open},
    {"read", ZOTSysFault::Read},
    {"write", ZOTSysFault::Write},
    {"pwrite", ZOTSysFault::Pwrite},
    {"fsync", ZOTSysFault::Fsync},
    {"close", ZOTSysFault::Close},
    {"copy_file_range", ZOTSysFault::CopyFileRange},
    {"rename", ZOTSysFault::Rename},
    {"link", ZOTSysFault::Link},
    {"mkostemp", ZOTSysFault::Mkostemp},
    {"mkdtemp", ZOTSysFault::Mkdtemp},
    {"unlink", ZOTSysFault::Unlink},
    {"spawn", ZOTSysFault::Spawn},
    {"waitpid", ZOTSysFault::Waitpid},
};
constexpr Named kErrors[] = {
    {"short", 0},       {"EXDEV", EXDEV},   {"ENOSPC", ENOSPC}, {"EIO", EIO},
    {"EINTR", EINTR},   {"EACCES", EACCES}, {"EFBIG", EFBIG},   {"EDQUOT", EDQUOT},
    {"EAGAIN", EAGAIN}, {"ENOENT", ENOENT},
};

template <size_t N>
bool Find(const Named (&table)[N], std::string_view name, int& value) {
  for (const Named& n : table) {
    if (name == n.name) {
      value = n.value;
      return true;
    }
  }
  return false;
}

// The next field of `spec` up to ':' (the last one takes the rest).
std::string_view Field(std::string_view& spec, bool last = false) {
  const size_t colon = last ? std::string_view::npos : spec.find(':');
  std::string_view field = spec.substr(0, colon);
  spec = colon == std::string_view::npos ? std::string_view() : spec.substr(colon + 1);
  return field;
}

class PreloadedFault {
 public:
  PreloadedFault() {
    const char* env = std::getenv("ZOT_TEST_FAULT");
    if (!env || !*env) return;
    std::string_view spec(env);
    int call = 0, error = 0;
    const bool known = Find(kCalls, Field(spec), call) && Find(kErrors, Field(spec), error);
    const int first = std::atoi(std::string(Field(spec)).c_str());
    const int count = std::atoi(std::string(Field(spec)).c_str());
    const std::string pathPart(Field(spec, true));
    if (!known || first < 1 || count == 0) {
      std::fprintf(stderr, "ZOT_TEST_FAULT: cannot read \"%s\"\n", env);
      std::_Exit(125);
    }
    fault_.emplace(
        static_cast<ZOTSysFault::Call>(call),
        ZOTSysFault::Plan{.pathPart = pathPart, .first = first, .count = count, .error = error});
  }
  ~PreloadedFault() {
    if (!fault_) return;
    const int hits = fault_->Hits();
    fault_.reset();
    const char* path = std::getenv("ZOT_TEST_FAULT_HITS");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = std::to_string(hits) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  std::optional<ZOTSysFault> fault_;
};

PreloadedFault g_fault;

}  // namespace
