// The run's private temporary directory and the temporary-name prefixes.
#include "VizoDuvoTemp.h"

#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "ZOTEnv.h"
#include "ZOTMutex.h"
#include "ZOTSysCalls.h"

namespace {

struct RunTemp {
  ZOTMutex mu;
  std::string dir ZOT_GUARDED_BY(mu);  // empty until made or set
  bool madeHere ZOT_GUARDED_BY(mu) = false;
  std::string root ZOT_GUARDED_BY(mu);  // where to make it; empty: $TMPDIR
};

// Never destroyed: a stop on a signal may remove the directory while the
// process exits normally. Made in static storage: a process out of memory
// still removes its directory.
RunTemp& State() {
  alignas(RunTemp) static unsigned char storage[sizeof(RunTemp)];
  static RunTemp* state = new (storage) RunTemp;
  return *state;
}

// `given`, else $TMPDIR, as an absolute path without trailing separators.
// An unusable $TMPDIR gives /tmp; a given root is kept (nothing is then made
// elsewhere than where the caller asked).
std::string TempRoot(const std::string& given) {
  const char* env = given.empty() ? ZOTGetEnv("TMPDIR") : given.c_str();
  if (env && *env) {
    char resolved[PATH_MAX];
    if (zotsys::realpath(env, resolved)) {
      std::string root(resolved);
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      return root;
    }
  }
  return given.empty() ? "/tmp" : given;
}

int RemoveEntry(const char* path, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP)
    zotsys::rmdir(path);
  else
    zotsys::unlink(path);
  return 0;
}

}  // namespace

ZOTUnicodeString ZOTRunTempDirectory() {
  RunTemp& s = State();
  ZOTMutexLock lock(s.mu);
  if (s.dir.empty()) {
    // mkdtemp makes the directory with mode 0700 under an unpredictable name.
    std::string tmpl = TempRoot(s.root) + "/vizoduvo.XXXXXX";
    if (!zotsys::mkdtemp(tmpl.data())) return ZOTUnicodeString();
    s.dir = tmpl;
    s.madeHere = true;
  }
  return ZOTUnicodeString(s.dir);
}

ZOTUnicodeString ZOTRunTempDirectoryIfAny() {
  RunTemp& s = State();
  ZOTMutexLock lock(s.mu);
  return ZOTUnicodeString(s.dir);
}

void ZOTSetRunTempRoot(const ZOTUnicodeString& root) {
  RunTemp& s = State();
  ZOTMutexLock lock(s.mu);
  s.root = root.Str();
}

void ZOTSetRunTempDirectory(const ZOTUnicodeString& dir) {
  RunTemp& s = State();
  ZOTMutexLock lock(s.mu);
  std::string d = dir.Str();
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  s.dir = d;
  s.madeHere = false;
}

bool ZOTAdoptRunTempDirectory(const ZOTUnicodeString& streamFile) {
  const std::string& path = streamFile.Str();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string dir = path.substr(0, slash);
  struct stat st;
  if (zotsys::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return false;
  ZOTSetRunTempDirectory(ZOTUnicodeString(dir));
  return true;
}

bool ZOTIsInRunTempDirectory(const ZOTUnicodeString& path) {
  // Allocates nothing: the stream of a run short of memory is still removed.
  const std::string& p = path.Str();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string_view name = std::string_view(p).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  RunTemp& s = State();
  ZOTMutexLock lock(s.mu);
  return !s.dir.empty() && slash == s.dir.size() && p.compare(0, slash, s.dir) == 0;
}

namespace {

// Removes the directory if this process made it.
void RemoveMadeHere(RunTemp& s) ZOT_REQUIRES(s.mu) {
  if (!s.madeHere || s.dir.empty()) return;
  // Depth first, never following symbolic links, never leaving the file system.
  zotsys::nftw(s.dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  s.dir.clear();
  s.madeHere = false;
}

}  // namespace

void ZOTRemoveRunTempDirectory() {
  RunTemp& s = State();
  ZOTMutexLock lock(s.mu);
  RemoveMadeHere(s);
}

// Not analysed: the lock is taken for good, which the analysis would call a
// lock left held.
void ZOTRemoveRunTempDirectoryForGood() ZOT_NO_THREAD_SAFETY_ANALYSIS {
  RunTemp& s = State();
  s.mu.Lock();  // never unlocked: the process is ending
  RemoveMadeHere(s);
}

ZOTUnicodeString ZOTNextTemporaryPrefix() {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long n = counter.fetch_add(1) + 1;
  return ZOTUnicodeString("r" + std::to_string(static_cast<long long>(::getpid())) + "_" +
                          std::to_string(n));
}
