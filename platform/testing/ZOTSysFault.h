// ZOTSysFault: faults made on purpose through the system-call table, for
// tests only.
//
// A ZOTSysFault replaces one entry of ZOTSysCallTable for its life. The
// matching calls are those on a file whose path holds `pathPart` (for a call
// on a descriptor: its file's absolute path, as /proc/self/fd gives it; for
// rename and link: either name; for copy_file_range: its source; for
// posix_spawn: the program), or every call when `pathPart` is empty (the only
// choice for waitpid and pidfd_open, which name no file). From the `first` matching call (counted
// from 1), `count` calls fail with `error` (count -1: all that follow); with
// `error` 0 they are cut short instead, moving at most half the bytes asked
// for (at least one), which only read, write, pwrite and copy_file_range
// can be. The other calls reach the system unchanged. One fault per call at
// a time.
//
//   ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = "a.log", .first = 3, .error = EIO});
//   ... the third read of a.log fails with EIO ...
//   EXPECT_EQ(fault.Hits(), 1);
#pragma once

#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZOTSysCalls.h"

class ZOTSysFault {
 public:
  enum Call {
    Open,
    Read,
    Write,
    Pwrite,
    Fsync,
    Close,
    CopyFileRange,
    Rename,
    Link,
    Mkostemp,
    Mkdtemp,
    Unlink,
    Spawn,
    Waitpid,
    PidfdOpen,
    kCalls
  };
  struct Plan {
    std::string pathPart{};
    int first = 1;
    int count = 1;
    int error = EIO;
  };

  ZOTSysFault(Call call, Plan plan) : call_(call) {
    State& s = StateOf(call);
    if (s.active.exchange(true)) std::abort();  // one fault per call at a time
    s.plan = std::move(plan);
    s.matched.store(0);
    s.hits.store(0);
    Swap();
  }
  ZOTSysFault(const ZOTSysFault&) = delete;
  ZOTSysFault& operator=(const ZOTSysFault&) = delete;
  ~ZOTSysFault() {
    Swap();
    StateOf(call_).active.store(false);
  }

  // How many calls the fault changed so far.
  int Hits() const { return StateOf(call_).hits.load(); }

 private:
  struct State {
    std::atomic<bool> active{false};
    Plan plan;
    std::atomic<int> matched{0};
    std::atomic<int> hits{0};
  };
  static State& StateOf(Call call) {
    static State states[kCalls];
    return states[call];
  }

  static bool Holds(const char* path, Call call) {
    const std::string& part = StateOf(call).plan.pathPart;
    return part.empty() || (path && std::strstr(path, part.c_str()) != nullptr);
  }
  static bool HoldsFd(int fd, Call call) {
    if (StateOf(call).plan.pathPart.empty()) return true;
    char link[64], target[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, PATH_MAX);
    if (n < 0) return false;
    target[n] = '\0';
    return Holds(target, call);
  }
  // True when this matching call is one to change.
  static bool Fires(Call call) {
    State& s = StateOf(call);
    const int k = s.matched.fetch_add(1) + 1;
    if (k < s.plan.first || (s.plan.count >= 0 && k >= s.plan.first + s.plan.count)) return false;
    s.hits.fetch_add(1);
    return true;
  }
  // The result of a failing call: -1 with the plan's errno.
  static int Fail(Call call) {
    errno = StateOf(call).plan.error;
    return -1;
  }
  static bool Shortens(Call call) { return StateOf(call).plan.error == 0; }
  static size_t Shorter(size_t n) { return n > 1 ? n / 2 : n; }

  static int FakeOpen(const char* path, int flags, mode_t mode) {
    if (Holds(path, Open) && Fires(Open) && !Shortens(Open)) return Fail(Open);
    return ::open(path, flags, mode);
  }
  static ssize_t FakeRead(int fd, void* p, size_t n) {
    if (HoldsFd(fd, Read) && Fires(Read)) {
      if (!Shortens(Read)) return Fail(Read);
      n = Shorter(n);
    }
    return ::read(fd, p, n);
  }
  static ssize_t FakeWrite(int fd, const void* p, size_t n) {
    if (HoldsFd(fd, Write) && Fires(Write)) {
      if (!Shortens(Write)) return Fail(Write);
      n = Shorter(n);
    }
    return ::write(fd, p, n);
  }
  static ssize_t FakePwrite(int fd, const void* p, size_t n, off_t offset) {
    if (HoldsFd(fd, Pwrite) && Fires(Pwrite)) {
      if (!Shortens(Pwrite)) return Fail(Pwrite);
      n = Shorter(n);
    }
    return ::pwrite(fd, p, n, offset);
  }
  static int FakeFsync(int fd) {
    if (HoldsFd(fd, Fsync) && Fires(Fsync) && !Shortens(Fsync)) return Fail(Fsync);
    return ::fsync(fd);
  }
  static int FakeClose(int fd) {
    if (HoldsFd(fd, Close) && Fires(Close) && !Shortens(Close)) {
      ::close(fd);  // as on Linux: the descriptor is gone even when close fails
      return Fail(Close);
    }
    return ::close(fd);
  }
  static ssize_t FakeCopyFileRange(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t n,
                                   unsigned flags) {
    if (HoldsFd(in, CopyFileRange) && Fires(CopyFileRange)) {
      if (!Shortens(CopyFileRange)) return Fail(CopyFileRange);
      n = Shorter(n);
    }
    return ::copy_file_range(in, inOffset, out, outOffset, n, flags);
  }
  static int FakeRename(const char* from, const char* to) {
    if ((Holds(from, Rename) || Holds(to, Rename)) && Fires(Rename) && !Shortens(Rename)) {
      return Fail(Rename);
    }
    return ::rename(from, to);
  }
  static int FakeLink(const char* from, const char* to) {
    if ((Holds(from, Link) || Holds(to, Link)) && Fires(Link) && !Shortens(Link)) {
      return Fail(Link);
    }
    return ::link(from, to);
  }
  static int FakeMkostemp(char* nameTemplate, int flags) {
    if (Holds(nameTemplate, Mkostemp) && Fires(Mkostemp) && !Shortens(Mkostemp)) {
      return Fail(Mkostemp);
    }
    return ::mkostemp(nameTemplate, flags);
  }

  static char* FakeMkdtemp(char* nameTemplate) {
    if (Holds(nameTemplate, Mkdtemp) && Fires(Mkdtemp) && !Shortens(Mkdtemp)) {
      Fail(Mkdtemp);
      return nullptr;
    }
    return ::mkdtemp(nameTemplate);
  }
  static int FakeUnlink(const char* path) {
    if (Holds(path, Unlink) && Fires(Unlink) && !Shortens(Unlink)) return Fail(Unlink);
    return ::unlink(path);
  }
  // posix_spawn reports its failure as its result, not in errno.
  static int FakeSpawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    if (Holds(path, Spawn) && Fires(Spawn) && !Shortens(Spawn)) return StateOf(Spawn).plan.error;
    return ::posix_spawn(pid, path, actions, attr, argv, envp);
  }
  static pid_t FakeWaitpid(pid_t pid, int* wstatus, int options) {
    if (Holds(nullptr, Waitpid) && Fires(Waitpid) && !Shortens(Waitpid)) return Fail(Waitpid);
    return ::waitpid(pid, wstatus, options);
  }
  static int FakePidfdOpen(pid_t pid, unsigned flags) {
    if (Holds(nullptr, PidfdOpen) && Fires(PidfdOpen) && !Shortens(PidfdOpen)) {
      return Fail(PidfdOpen);
    }
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
#else
    (void)pid;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
  }

  // Puts the fake in the table, or back what the fake replaced.
  template <class Fn>
  void SwapEntry(std::atomic<Fn>& entry, Fn fake) {
    if (!saved_) {
      saved_ = reinterpret_cast<void (*)()>(entry.exchange(fake));
    } else {
      entry.store(reinterpret_cast<Fn>(saved_));
      saved_ = nullptr;
    }
  }
  void Swap() {
    switch (call_) {
      case Open:
        return SwapEntry(ZOTSysCallTable.open, &FakeOpen);
      case Read:
        return SwapEntry(ZOTSysCallTable.read, &FakeRead);
      case Write:
        return SwapEntry(ZOTSysCallTable.write, &FakeWrite);
      case Pwrite:
        return SwapEntry(ZOTSysCallTable.pwrite, &FakePwrite);
      case Fsync:
        return SwapEntry(ZOTSysCallTable.fsync, &FakeFsync);
      case Close:
        return SwapEntry(ZOTSysCallTable.close, &FakeClose);
      case CopyFileRange:
        return SwapEntry(ZOTSysCallTable.copy_file_range, &FakeCopyFileRange);
      case Rename:
        return SwapEntry(ZOTSysCallTable.rename, &FakeRename);
      case Link:
        return SwapEntry(ZOTSysCallTable.link, &FakeLink);
      case Mkostemp:
        return SwapEntry(ZOTSysCallTable.mkostemp, &FakeMkostemp);
      case Mkdtemp:
        return SwapEntry(ZOTSysCallTable.mkdtemp, &FakeMkdtemp);
      case Unlink:
        return SwapEntry(ZOTSysCallTable.unlink, &FakeUnlink);
      case Spawn:
        return SwapEntry(ZOTSysCallTable.posix_spawn, &FakeSpawn);
      case Waitpid:
        return SwapEntry(ZOTSysCallTable.waitpid, &FakeWaitpid);
      case PidfdOpen:
        return SwapEntry(ZOTSysCallTable.pidfd_open, &FakePidfdOpen);
      case kCalls:
        break;
    }
  }

  Call call_;
  void (*saved_)() = nullptr;  // the replaced entry while the fake is in place
};
