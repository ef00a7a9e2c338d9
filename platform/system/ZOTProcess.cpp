// Process start and wait: posix_spawn of a registered or given path, never a
// shell and never a PATH look-up (a launcher's program is resolved once, when
// it is made); waitpid with an optional time limit, waited for on a process
// descriptor.
#include "ZOTProcess.h"

#include <fcntl.h>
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
#include <set>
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
std::map<std::string, ZOTLauncher>& Launchers() {
  static std::map<std::string, ZOTLauncher> launchers;
  return launchers;
}
// Children started through a launcher and not yet waited for.
std::set<pid_t>& Launched() {
  static std::set<pid_t> launched;
  return launched;
}
std::atomic<unsigned> g_timeLimitSeconds{0};
// How long a launcher has, after SIGTERM at the time limit, to end the
// program it started before it gets SIGKILL.
constexpr std::chrono::seconds kLauncherGrace(10);

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool IsLaunched(pid_t pid) {
  std::lock_guard<std::mutex> lock(ProgramsMu());
  return Launched().count(pid) != 0;
}

// Forgets a launched child once it has been waited for (or given up on).
struct LaunchedScope {
  explicit LaunchedScope(pid_t p) : pid(p), launched(IsLaunched(p)) {}
  ~LaunchedScope() {
    if (!launched) return;
    std::lock_guard<std::mutex> lock(ProgramsMu());
    Launched().erase(pid);
  }
  pid_t pid;
  bool launched;
};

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

// Waits for the child's end or the deadline: kEnded, kTimedOut or kFailed.
Waited WaitOrDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline, int& wstatus) {
  const Waited waited = WaitUntil(pid, deadline, wstatus);
  if (waited != Waited::kUnsupported) return waited;
  // Without process descriptors: poll, with pauses growing from 1 ms to
  // 50 ms, until the deadline has passed.
  std::chrono::milliseconds pause(1);
  for (;;) {
    const pid_t r = WaitRetrying(pid, wstatus, WNOHANG);
    if (r == pid) return Waited::kEnded;
    if (r < 0) return Waited::kFailed;
    if (std::chrono::steady_clock::now() >= deadline) return Waited::kTimedOut;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

// Ends a child at its time limit. A direct child gets SIGKILL. A launcher
// gets SIGTERM, on which it ends what it started (a scheduler cancels the
// job step; SIGKILL would leave the step running), and SIGKILL only after
// the grace time.
long KillAfterLimit(pid_t pid, bool launched, ZOTProcessStatus& status) {
  int wstatus = 0;
  if (launched) {
    zotsys::kill(pid, SIGTERM);
    const Waited waited =
        WaitOrDeadline(pid, std::chrono::steady_clock::now() + kLauncherGrace, wstatus);
    if (waited == Waited::kFailed) return -1;
    if (waited == Waited::kEnded) {
      FillStatus(wstatus, status);
      status.launched = true;
      // Only a launcher that reports success had its program end by itself.
      status.timedOut = !(status.exited && status.code == 0);
      return 0;
    }
  }
  zotsys::kill(pid, SIGKILL);
  if (WaitRetrying(pid, wstatus, 0) != pid) return -1;
  FillStatus(wstatus, status);
  status.launched = launched;
  // A child that ended by itself just before the kill is not marked.
  status.timedOut = status.signaled && status.signal == SIGKILL;
  return 0;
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

void ZOTSetProgramLauncher(const char* name, const ZOTLauncher& launcher) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(ProgramsMu());
  if (launcher.IsEmpty())
    Launchers().erase(name);
  else
    Launchers()[name] = launcher;
}

void ZOTSetProcessTimeLimit(unsigned seconds) { g_timeLimitSeconds.store(seconds); }

long ZOTStartProcess(const char* name, char* const argv[], int, pid_t& pid,
                     ZOTProcessStatus& status) {
  if (!name || !*name) return -1;
  std::string program = ZOTGetProgramPath(name).Str();
  if (program.empty()) program = name;
  ZOTLauncher launcher;
  {
    std::lock_guard<std::mutex> lock(ProgramsMu());
    auto it = Launchers().find(name);
    if (it != Launchers().end()) launcher = it->second;
  }

  std::vector<std::string> args;
  if (argv && argv[0]) {
    for (char* const* a = argv; *a; ++a) args.push_back(Unquoted(*a));
  } else {
    args.push_back(name);
  }
  if (!launcher.IsEmpty()) {
    // The launcher runs the program by its absolute path, on whatever
    // machine it chooses; argv[0] gives way to that path.
    args = launcher.Command(AbsolutePath(program),
                            std::vector<std::string>(args.begin() + 1, args.end()));
    program = launcher.Program();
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
  // A launcher reads no input of ours: a scheduler's launcher would forward
  // a terminal's input to its program, or stop when it reads from it.
  posix_spawn_file_actions_t actions;
  const bool noInput = !launcher.IsEmpty();
  if (noInput && (::posix_spawn_file_actions_init(&actions) != 0 ||
                  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0)) {
    ::posix_spawnattr_destroy(&attr);
    return -1;
  }
  pid_t child = 0;
  int err = zotsys::posix_spawn(&child, program.c_str(), noInput ? &actions : nullptr, &attr,
                                cargv.data(), environ);
  if (noInput) ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  if (!launcher.IsEmpty()) {
    std::lock_guard<std::mutex> lock(ProgramsMu());
    Launched().insert(child);
  }
  pid = child;
  status = ZOTProcessStatus();
  status.launched = !launcher.IsEmpty();
  return 0;
}

long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status) {
  if (pid <= 0) return -1;
  status = ZOTProcessStatus();
  const LaunchedScope scope(pid);
  int wstatus = 0;
  const unsigned limit = g_timeLimitSeconds.load();
  if (limit == 0) {
    if (WaitRetrying(pid, wstatus, 0) != pid) return -1;
    FillStatus(wstatus, status);
    status.launched = scope.launched;
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  switch (WaitOrDeadline(pid, deadline, wstatus)) {
    case Waited::kEnded:
      FillStatus(wstatus, status);
      status.launched = scope.launched;
      return 0;
    case Waited::kTimedOut:
      return KillAfterLimit(pid, scope.launched, status);
    case Waited::kFailed:
    case Waited::kUnsupported:
      break;
  }
  return -1;
}
