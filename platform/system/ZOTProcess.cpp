// Process start and wait: posix_spawn of a registered or given path, never a
// shell and never a PATH look-up (a launcher's program is resolved once, when
// it is made), each child leading its own process group; waits with an
// optional time limit, on a process descriptor; the end of every child at a
// stop.
#include "ZOTProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ZOTConsole.h"
#include "ZOTEnv.h"
#include "ZOTFileWatch.h"
#include "ZOTMutex.h"
#include "ZOTSysCalls.h"

extern char** environ;

namespace {

// The programs registered by name; the map is had with gProgramsMu held.
ZOTMutex gProgramsMu;
std::map<std::string, std::string>& Programs() ZOT_REQUIRES(gProgramsMu) {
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
  if (!zotsys::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool IsLaunched(pid_t pid) {
  ZOTMutexLock lock(gProgramsMu);
  return Launched().count(pid) != 0;
}

// Forgets a launched child once it has been waited for (or given up on).
struct LaunchedScope {
  explicit LaunchedScope(pid_t p) : pid(p), launched(IsLaunched(p)) {}
  ~LaunchedScope() {
    if (!launched) return;
    ZOTMutexLock lock(gProgramsMu);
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

// The started processes not reaped yet. Each leads a process group of its
// own whose id is its pid; that id cannot be taken by another process until
// the leader is reaped, and reaping happens under `mu` only, so a signal
// sent to a group under `mu` never reaches a stranger.
struct Children {
  ZOTMutex mu;
  std::vector<pid_t> running ZOT_GUARDED_BY(mu);
  int starting ZOT_GUARDED_BY(mu) = 0;     // starts under way, not yet recorded in `running`
  bool ending ZOT_GUARDED_BY(mu) = false;  // ZOTEndStartedProcesses has run: nothing starts
};

// Never destroyed: a stop may run while the process exits normally.
Children& TheChildren() {
  static Children* children = new Children;
  return *children;
}

// 1 when `pid` has ended (left unreaped), 0 when it still runs (only when
// not `block`), -1 when it is no child of ours or the wait failed.
int Ended(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (zotsys::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0)
      return info.si_pid == pid ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// Reaps `pid`, which has ended, and forgets it. Returns `pid`, or -1. What
// it left running in its process group (a launcher's children) gets SIGTERM
// first: the group's id is still the unreaped leader's, so no stranger can
// hold it.
pid_t Reap(pid_t pid, int& wstatus) {
  Children& c = TheChildren();
  ZOTMutexLock lock(c.mu);
  zotsys::kill(-pid, SIGTERM);
  const pid_t r = WaitRetrying(pid, wstatus, WNOHANG);
  if (r != pid) return -1;
  auto it = std::find(c.running.begin(), c.running.end(), pid);
  if (it != c.running.end()) c.running.erase(it);
  return r;
}

// Sends `sig` to the group that `pid` leads, or to `pid` alone when it has
// moved to another group. `pid` is not reaped yet (Children::mu held).
void SignalGroup(pid_t pid, int sig) {
  if (zotsys::kill(-pid, sig) != 0) zotsys::kill(pid, sig);
}

void SignalChild(pid_t pid, int sig) {
  ZOTMutexLock lock(TheChildren().mu);
  SignalGroup(pid, sig);
}

enum class Waited { kEnded, kTimedOut, kFailed, kUnsupported };

// Waits for the child's end (leaving it to reap) or the deadline on a
// process descriptor, woken at once when the child ends (no polling);
// kUnsupported when the system gives no descriptor.
Waited WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // Ended already, or no child of ours.
  const int now = Ended(pid, false);
  if (now == 1) return Waited::kEnded;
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
      result = Ended(pid, true) == 1 ? Waited::kEnded : Waited::kFailed;
      break;
    }
  }
  zotsys::close(fd);
  return result;
}

// Waits for the child's end or the deadline: kEnded (then reaped, `wstatus`
// filled), kTimedOut or kFailed.
Waited WaitOrDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline, int& wstatus) {
  Waited waited = WaitUntil(pid, deadline);
  if (waited == Waited::kUnsupported) {
    // Without process descriptors: poll, with pauses growing from 1 ms to
    // 50 ms, until the deadline has passed.
    std::chrono::milliseconds pause(1);
    for (;;) {
      const int ended = Ended(pid, false);
      if (ended != 0) {
        waited = ended == 1 ? Waited::kEnded : Waited::kFailed;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return Waited::kTimedOut;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
  }
  if (waited == Waited::kEnded && Reap(pid, wstatus) != pid) return Waited::kFailed;
  return waited;
}

// Ends a child at its time limit, with its whole process group. A direct
// child gets SIGKILL. A launcher gets SIGTERM, on which it ends what it
// started (a scheduler cancels the job step; SIGKILL would leave the step
// running), and SIGKILL only after the grace time.
long KillAfterLimit(pid_t pid, bool launched, ZOTProcessStatus& status) {
  int wstatus = 0;
  if (launched) {
    SignalChild(pid, SIGTERM);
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
  SignalChild(pid, SIGKILL);
  if (Ended(pid, true) != 1 || Reap(pid, wstatus) != pid) return -1;
  FillStatus(wstatus, status);
  status.launched = launched;
  // A child that ended by itself just before the kill is not marked.
  status.timedOut = status.signaled && status.signal == SIGKILL;
  return 0;
}

// The pipe whose read end every child started directly inherits: this
// process alone holds the write end (close-on-exec, so no child gets it),
// and the read end hangs up once this process has ended, however it ended.
// A child learns of it from ZOT_PARENT_PIPE ("descriptor:inode"), which
// also holds when a wrapper stands between the two. Made on first need; a
// process forked without exec makes its own.
struct LivenessPipe {
  ZOTMutex mu;
  pid_t owner ZOT_GUARDED_BY(mu) = 0;
  int readFd ZOT_GUARDED_BY(mu) = -1;
  int writeFd ZOT_GUARDED_BY(mu) = -1;
  unsigned long long inode ZOT_GUARDED_BY(mu) = 0;
};

LivenessPipe& TheLivenessPipe() {
  static LivenessPipe* pipe = new LivenessPipe;
  return *pipe;
}

// The read end and its inode, or -1 when no pipe can be had.
int LivenessReadEnd(unsigned long long& inode) {
  LivenessPipe& p = TheLivenessPipe();
  ZOTMutexLock lock(p.mu);
  if (p.owner != ::getpid()) {
    // Inherited through fork: the parent's pipe tells of the parent.
    if (p.readFd >= 0) zotsys::close(p.readFd);
    if (p.writeFd >= 0) zotsys::close(p.writeFd);
    p.readFd = p.writeFd = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Never in the place of a closed standard descriptor.
    for (int& fd : fds) {
      if (fd > STDERR_FILENO) continue;
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      zotsys::close(fd);
      fd = moved;
    }
    if (fds[0] < 0 || fds[1] < 0) {
      for (int fd : fds)
        if (fd >= 0) zotsys::close(fd);
      return -1;
    }
    struct stat st;
    if (zotsys::fstat(fds[0], &st) != 0) {
      zotsys::close(fds[0]);
      zotsys::close(fds[1]);
      return -1;
    }
    p.readFd = fds[0];
    p.writeFd = fds[1];
    p.inode = static_cast<unsigned long long>(st.st_ino);
    p.owner = ::getpid();
  }
  inode = p.inode;
  return p.readFd;
}

constexpr char kParentPid[] = "ZOT_PARENT_PID=";
constexpr char kParentPipe[] = "ZOT_PARENT_PIPE=";

bool Named(const char* entry, const char* name, size_t length) {
  return std::strncmp(entry, name, length) == 0;
}

// The environment for a child: this one's, with ZOT_PARENT_PID naming this
// process and ZOT_PARENT_PIPE its liveness pipe (`pidEntry` and `pipeEntry`
// hold those texts), or, for a launcher, both left out: the program it runs
// has another parent, maybe on another machine.
std::vector<char*> ChildEnvironment(bool launcher, int pipeFd, unsigned long long inode,
                                    std::string& pidEntry, std::string& pipeEntry) {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (!Named(*e, kParentPid, sizeof kParentPid - 1) &&
        !Named(*e, kParentPipe, sizeof kParentPipe - 1))
      env.push_back(*e);
  }
  if (!launcher) {
    pidEntry = kParentPid + std::to_string(static_cast<long long>(::getpid()));
    env.push_back(pidEntry.data());
    if (pipeFd >= 0) {
      pipeEntry = kParentPipe + std::to_string(pipeFd) + ":" + std::to_string(inode);
      env.push_back(pipeEntry.data());
    }
  }
  env.push_back(nullptr);
  return env;
}

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// The descriptor named by ZOT_PARENT_PIPE when it is still that pipe (a
// wrapper may have closed it, and another file taken its number), else -1.
int InheritedLivenessPipe() {
  const char* value = ZOTGetEnv("ZOT_PARENT_PIPE");
  if (!value || !*value) return -1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != ':' || fd < 0 || fd > INT_MAX) return -1;
  const char* inodeText = end + 1;
  const unsigned long long inode = std::strtoull(inodeText, &end, 10);
  if (errno != 0 || end == inodeText || *end != '\0') return -1;
  struct stat st;
  if (zotsys::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode) ||
      static_cast<unsigned long long>(st.st_ino) != inode)
    return -1;
  return static_cast<int>(fd);
}

// True when the write end of the pipe `fd` reads from has been closed.
bool HungUp(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = zotsys::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }
}

// Waits, on a thread of its own, for the starter's end on its liveness
// pipe, then stops this process with SIGTERM as the death signal would.
void FollowStarter(int fd) {
  try {
    std::thread([fd] {
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = zotsys::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        // Cannot watch (the descriptor was closed): the death signal is left.
        if (r < 0 || (p.revents & POLLNVAL) != 0) return;
        if ((p.revents & (POLLHUP | POLLERR)) != 0) break;
        char drained[64];  // nothing is written to it; read what was, all the same
        const ssize_t n = zotsys::read(fd, drained, sizeof drained);
        if (n == 0) break;  // end of file: hung up
        if (n < 0 && errno != EINTR) return;
      }
      zotsys::kill(::getpid(), SIGTERM);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the death signal still ends it with a direct starter.
  }
}

}  // namespace

void ZOTSetProgramPath(const char* name, const ZOTUnicodeString& path) {
  if (!name) return;
  ZOTMutexLock lock(gProgramsMu);
  if (path.IsEmpty())
    Programs().erase(name);
  else
    Programs()[name] = path.Str();
}

ZOTUnicodeString ZOTGetProgramPath(const char* name) {
  if (!name) return ZOTUnicodeString();
  ZOTMutexLock lock(gProgramsMu);
  auto it = Programs().find(name);
  return it == Programs().end() ? ZOTUnicodeString() : ZOTUnicodeString(it->second);
}

void ZOTSetProgramLauncher(const char* name, const ZOTLauncher& launcher) {
  if (!name) return;
  ZOTMutexLock lock(gProgramsMu);
  if (launcher.IsEmpty())
    Launchers().erase(name);
  else
    Launchers()[name] = launcher;
}

void ZOTSetProcessTimeLimit(unsigned seconds) { g_timeLimitSeconds.store(seconds); }

long ZOTStartProcess(const char* name, char* const argv[], int, pid_t& pid,
                     ZOTProcessStatus& status) {
  if (!name || !*name) return -1;
  Children& children = TheChildren();
  {
    ZOTMutexLock lock(children.mu);
    if (children.ending) {
      errno = ECANCELED;
      return -1;
    }
    ++children.starting;
  }
  // Whatever way this returns, the start is no longer under way.
  struct Started {
    Children& c;
    ~Started() {
      ZOTMutexLock lock(c.mu);
      --c.starting;
    }
  } started{children};
  std::string program = ZOTGetProgramPath(name).Str();
  if (program.empty()) program = name;
  ZOTLauncher launcher;
  {
    ZOTMutexLock lock(gProgramsMu);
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
  const bool launched = !launcher.IsEmpty();
  // A console whose reader has gone is no output for the child.
  ZOTConsoleStopIfReaderGone();
  unsigned long long inode = 0;
  const int livenessFd = launched ? -1 : LivenessReadEnd(inode);
  std::string pidEntry, pipeEntry;
  std::vector<char*> env = ChildEnvironment(launched, livenessFd, inode, pidEntry, pipeEntry);

  // The child starts with no signal blocked and every signal at its default,
  // whatever the calling thread blocks or ignores, in a new process group.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::posix_spawnattr_destroy(&attr);
    return -1;
  }
  bool prepared = true;
  // A standard descriptor closed here is /dev/null in the child: a file the
  // child opens would take its place, and its console lines land in it. A
  // launcher reads no input of ours either: a scheduler's launcher would
  // forward a terminal's input to its program, or stop when it reads from it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if ((fd == STDIN_FILENO && launched) || IsClosed(fd)) {
      prepared = prepared &&
                 ::posix_spawn_file_actions_addopen(
                     &actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
    }
  }
  // The liveness pipe's read end stays open across exec (a dup2 onto itself
  // clears close-on-exec).
  if (livenessFd >= 0) {
    prepared =
        prepared && ::posix_spawn_file_actions_adddup2(&actions, livenessFd, livenessFd) == 0;
  }
  pid_t child = 0;
  int err = prepared ? zotsys::posix_spawn(&child, program.c_str(), &actions, &attr, cargv.data(),
                                           env.data())
                     : ENOMEM;
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  {
    ZOTMutexLock lock(children.mu);
    try {
      children.running.push_back(child);
    } catch (const std::bad_alloc&) {
      // Unrecorded, a stop could not end it: ended here instead.
      SignalGroup(child, SIGKILL);
      int wstatus = 0;
      WaitRetrying(child, wstatus, 0);
      errno = ENOMEM;
      return -1;
    }
  }
  if (launched) {
    ZOTMutexLock lock(gProgramsMu);
    Launched().insert(child);
  }
  pid = child;
  status = ZOTProcessStatus();
  status.launched = launched;
  return 0;
}

long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status) {
  if (pid <= 0) return -1;
  status = ZOTProcessStatus();
  const LaunchedScope scope(pid);
  int wstatus = 0;
  const unsigned limit = g_timeLimitSeconds.load();
  if (limit == 0) {
    if (Ended(pid, true) != 1 || Reap(pid, wstatus) != pid) return -1;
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

long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status, const std::function<bool()>& progressed) {
  const unsigned limit = g_timeLimitSeconds.load();
  if (limit == 0 || !progressed) return ZOTWaitProcess(pid, status);
  if (pid <= 0) return -1;
  status = ZOTProcessStatus();
  const LaunchedScope scope(pid);
  using Clock = std::chrono::steady_clock;
  const auto whole = std::chrono::milliseconds(std::chrono::seconds(limit));
  const auto slice = std::max(whole / 4, std::chrono::milliseconds(100));
  Clock::time_point deadline = Clock::now() + whole;
  int wstatus = 0;
  for (;;) {
    const Clock::time_point wake = std::min(deadline, Clock::now() + slice);
    switch (WaitOrDeadline(pid, wake, wstatus)) {
      case Waited::kEnded:
        FillStatus(wstatus, status);
        status.launched = scope.launched;
        return 0;
      case Waited::kTimedOut:
        if (progressed()) {
          deadline = Clock::now() + whole;
        } else if (Clock::now() >= deadline) {
          return KillAfterLimit(pid, scope.launched, status);
        }
        break;
      case Waited::kFailed:
      case Waited::kUnsupported:
        return -1;
    }
  }
}

namespace {

// Waits for the child's end (left to reap), the watch's descriptor turning
// readable (drained) or `until`: kEnded, kTimedOut (the watch or the time),
// kFailed. `pidfd` is the child's process descriptor, or -1 where the
// system has none: then its end is looked for with pauses growing from 1 ms
// to 50 ms, spent waiting on the watch.
Waited WaitForWake(pid_t pid, int pidfd, const ZOTFileWatch* watch,
                   std::chrono::steady_clock::time_point until) {
  using Clock = std::chrono::steady_clock;
  const int watchFd = watch ? watch->Fd() : -1;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (pidfd < 0) {
      const int ended = Ended(pid, false);
      if (ended != 0) return ended == 1 ? Waited::kEnded : Waited::kFailed;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Waited::kTimedOut;
    const auto timeout = pidfd < 0 ? std::min(left, pause) : left;
    if (pidfd < 0 && pause < std::chrono::milliseconds(50)) pause *= 2;
    pollfd p[2];
    nfds_t n = 0;
    if (pidfd >= 0) p[n++] = pollfd{pidfd, POLLIN, 0};
    if (watchFd >= 0) p[n++] = pollfd{watchFd, POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(timeout);
      continue;
    }
    const int ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    const int r = zotsys::poll(p, n, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Waited::kFailed;
    if (pidfd >= 0 && p[0].revents != 0)
      return Ended(pid, true) == 1 ? Waited::kEnded : Waited::kFailed;
    if (watchFd >= 0 && p[n - 1].revents != 0) {
      watch->Drain();
      return Waited::kTimedOut;  // a wake: the caller looks at the file
    }
  }
}

}  // namespace

long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status, const std::function<bool()>& progressed,
                    const ZOTWaitWake& wake) {
  if (!progressed || (wake.watch == nullptr && wake.everyMs <= 0))
    return ZOTWaitProcess(pid, status, progressed);
  if (pid <= 0) return -1;
  status = ZOTProcessStatus();
  const LaunchedScope scope(pid);
  using Clock = std::chrono::steady_clock;
  const unsigned limit = g_timeLimitSeconds.load();
  const auto whole = std::chrono::milliseconds(std::chrono::seconds(limit));
  const auto slice = std::max(whole / 4, std::chrono::milliseconds(100));
  Clock::time_point deadline = limit > 0 ? Clock::now() + whole : Clock::time_point::max();
  // Ended already, or no child of ours: no descriptor is needed.
  const int now = Ended(pid, false);
  if (now < 0) return -1;
  const int pidfd = now == 1 ? -1 : zotsys::pidfd_open(pid, 0);
  if (now == 0 && pidfd < 0 && errno == ESRCH) return -1;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) zotsys::close(fd);
    }
  } closer{pidfd};
  int wstatus = 0;
  for (;;) {
    // The next look: the limit's quarter, the caller's period, the deadline.
    const Clock::time_point at = Clock::now();
    Clock::time_point next = deadline;
    if (limit > 0) next = std::min(next, at + slice);
    if (wake.everyMs > 0) next = std::min(next, at + std::chrono::milliseconds(wake.everyMs));
    switch (now == 1 ? Waited::kEnded : WaitForWake(pid, pidfd, wake.watch, next)) {
      case Waited::kEnded:
        if (Reap(pid, wstatus) != pid) return -1;
        FillStatus(wstatus, status);
        status.launched = scope.launched;
        return 0;
      case Waited::kTimedOut:
        if (progressed()) {
          if (limit > 0) deadline = Clock::now() + whole;
        } else if (limit > 0 && Clock::now() >= deadline) {
          return KillAfterLimit(pid, scope.launched, status);
        }
        break;
      case Waited::kFailed:
      case Waited::kUnsupported:
        return -1;
    }
  }
}

int ZOTEndStartedProcesses(int graceMs) {
  Children& c = TheChildren();
  // Signals the running ones with `sig` (when not 0); returns how many run.
  auto stillRunning = [&c](int sig) {
    ZOTMutexLock lock(c.mu);
    int running = 0;
    for (pid_t pid : c.running) {
      if (Ended(pid, false) != 0) continue;  // ended, waiting to be reaped
      ++running;
      if (sig != 0) SignalGroup(pid, sig);
    }
    return running;
  };
  // Waits up to graceMs for them to end; returns how many still run.
  auto waitForEnd = [&stillRunning, graceMs]() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int running = stillRunning(0);
    while (running > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      running = stillRunning(0);
    }
    return running;
  };
  // Starts under way end first, so that every child is in the record.
  for (;;) {
    {
      ZOTMutexLock lock(c.mu);
      c.ending = true;
      if (c.starting == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGTERM also to launchers: they pass it on to what they started.
  if (stillRunning(SIGTERM) == 0) return 0;
  if (waitForEnd() == 0) return 0;
  stillRunning(SIGKILL);
  return waitForEnd();
}

bool ZOTEndWithStarter(pid_t& starter) {
  starter = 0;
  const char* value = ZOTGetEnv("ZOT_PARENT_PID");
  if (!value || !*value) return true;
  long long id = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9' || id > 1000000000LL) return true;  // not a process id
    id = id * 10 + (*p - '0');
  }
  if (id <= 0) return true;
  starter = static_cast<pid_t>(id);
  // Even when the request fails, the checks below still hold.
  (void)zotsys::setParentDeathSignal(SIGTERM);
  // The starter's liveness pipe tells also through a wrapper that runs this
  // program as its child; without it, the starter must be the parent.
  const int pipe = InheritedLivenessPipe();
  if (pipe < 0) return zotsys::getppid() == starter;
  if (HungUp(pipe)) return false;
  FollowStarter(pipe);
  return true;
}

bool ZOTOpenClosedStandardDescriptors() {
  bool all = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!IsClosed(fd)) continue;
    // The lowest free descriptor: `fd` itself, the ones below being open.
    const int opened = zotsys::openRetrying("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      all = false;
    } else if (opened != fd) {
      if (::dup2(opened, fd) < 0) all = false;
      zotsys::close(opened);
    }
  }
  return all;
}
