// Process start and wait: posix_spawn of a registered or given path, never a
// shell and never a PATH look-up; waitpid with an optional time limit, waited
// for on a process descriptor.
#include "ZOTProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOTSysCalls.h"

extern char** environ;

namespace {

std::mutex& ProgramsMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::string>& Programs() {
  static std::map<std::string, std::string> programs;
  return programs;
}
std::atomic<unsigned> g_timeLimitSeconds{0};

// An argument enclosed in double quotes loses them.
std::string Unquoted(const char* arg) {
  size_t n = std::strlen(arg);
  if (n >= 2 && arg[0] == '"' && arg[n - 1] == '"') return std::string(arg + 1, n - 2);
  return std::string(arg, n);
}

void FillStatus(int wstatus, ZOTProcessStatus& status) {
  status.exited = WIFEXITED(wstatus);
  status.code = status.exited ? WEXITSTATUS(wstatus) : 0;
  status.signaled = WIFSIGNALED(wstatus);
  status.signal = status.signaled ? WTERMSIG(wstatus) : 0;
}

pid_t WaitRetrying(pid_t pid, int& wstatus, int options) {
  for (;;) {
    pid_t r = zotsys::waitpid(pid, &wstatus, options);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

long KillAfterLimit(pid_t pid, ZOTProcessStatus& status) {
  int wstatus = 0;
  zotsys::kill(pid, SIGKILL);
  if (WaitRetrying(pid, wstatus, 0) != pid) return -1;
  FillStatus(wstatus, status);
  // A child that ended by itself just before the kill is not marked.
  status.timedOut = status.signaled && status.signal == SIGKILL;
  return 0;
}

enum class Waited { kEnded, kTimedOut, kFailed, kUnsupported };

// Waits for the child's end or the deadline on a process descriptor, woken
// at once when the child ends (no polling); kUnsupported when the system
// gives no descriptor.
Waited WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& wstatus) {
  // Ended already, or no child of ours.
  const pid_t now = WaitRetrying(pid, wstatus, WNOHANG);
  if (now == pid) return Waited::kEnded;
  if (now < 0) return Waited::kFailed;
  const int fd = zotsys::pidfd_open(pid, 0);
  if (fd < 0) return errno == ESRCH ? Waited::kFailed : Waited::kUnsupported;
  Waited result = Waited::kTimedOut;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    const int r = zotsys::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      result = Waited::kUnsupported;  // the polling loop takes over
      break;
    }
    if (r > 0) {
      result = WaitRetrying(pid, wstatus, 0) == pid ? Waited::kEnded : Waited::kFailed;
      break;
    }
  }
  zotsys::close(fd);
  return result;
}

}  // namespace

void ZOTSetProgramPath(const char* name, const ZOTUnicodeString& path) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(ProgramsMu());
  if (path.IsEmpty())
    Programs().erase(name);
  else
    Programs()[name] = path.Str();
}

ZOTUnicodeString ZOTGetProgramPath(const char* name) {
  if (!name) return ZOTUnicodeString();
  std::lock_guard<std::mutex> lock(ProgramsMu());
  auto it = Programs().find(name);
  return it == Programs().end() ? ZOTUnicodeString() : ZOTUnicodeString(it->second);
}

void ZOTSetProcessTimeLimit(unsigned seconds) { g_timeLimitSeconds.store(seconds); }

long ZOTStartProcess(const char* name, char* const argv[], int, pid_t& pid,
                     ZOTProcessStatus& status) {
  if (!name || !*name) return -1;
  std::string program = ZOTGetProgramPath(name).Str();
  if (program.empty()) program = name;

  std::vector<std::string> args;
  if (argv && argv[0]) {
    for (char* const* a = argv; *a; ++a) args.push_back(Unquoted(*a));
  } else {
    args.push_back(name);
  }
  std::vector<char*> cargv;
  cargv.reserve(args.size() + 1);
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  // The child starts with no signal blocked and every signal at its default,
  // whatever the calling thread blocks or ignores.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int err = zotsys::posix_spawn(&child, program.c_str(), nullptr, &attr, cargv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  pid = child;
  status = ZOTProcessStatus();
  return 0;
}

long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status) {
  if (pid <= 0) return -1;
  status = ZOTProcessStatus();
  int wstatus = 0;
  const unsigned limit = g_timeLimitSeconds.load();
  if (limit == 0) {
    if (WaitRetrying(pid, wstatus, 0) != pid) return -1;
    FillStatus(wstatus, status);
    return 0;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit);
  switch (WaitUntil(pid, deadline, wstatus)) {
    case Waited::kEnded:
      FillStatus(wstatus, status);
      return 0;
    case Waited::kFailed:
      return -1;
    case Waited::kTimedOut:
      return KillAfterLimit(pid, status);
    case Waited::kUnsupported:
      break;
  }
  // Without process descriptors: poll, with pauses growing from 1 ms to
  // 50 ms, until the limit has passed.
  std::chrono::milliseconds pause(1);
  for (;;) {
    pid_t r = WaitRetrying(pid, wstatus, WNOHANG);
    if (r == pid) {
      FillStatus(wstatus, status);
      return 0;
    }
    if (r < 0) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
  return KillAfterLimit(pid, status);
}
