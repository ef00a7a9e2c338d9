// ZOTSysCalls: the system calls of the platform layer, through one table.
//
// Every system call that the platform layer makes (files in ZOTFile and
// ZOTAtomicFile, processes in ZOTProcess, the run's temporary directory in
// VizoDuvoTemp, the processors in ZOTProcessors) goes through the process-wide table
// ZOTSysCallTable, whose entries hold the real calls. The table exists for tests: a test replaces
// one entry with a fake (a read that fails with EIO, a write that finds the
// disk full, a copy_file_range the kernel refuses) for the life of a
// ZOTSysCallOverride, and the entry is then put back. Nothing else changes
// it.
//
// An entry is an atomic pointer read with relaxed order: on the usual path a
// call costs one plain load and an indirect call, no lock. Overrides may be
// made and undone while other threads call through the table (a call sees
// the old or the new entry); overrides of one entry must be undone in the
// reverse order they were made, which the guard's scope gives.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

struct ZOTSysCalls {
  std::atomic<int (*)(const char* path, int flags, mode_t mode)> open;
  std::atomic<ssize_t (*)(int fd, void* bytes, size_t n)> read;
  std::atomic<ssize_t (*)(int fd, const void* bytes, size_t n)> write;
  std::atomic<ssize_t (*)(int fd, const void* bytes, size_t n, off_t offset)> pwrite;
  std::atomic<off_t (*)(int fd, off_t offset, int whence)> lseek;
  std::atomic<int (*)(int fd)> close;
  std::atomic<int (*)(int fd, struct stat* st)> fstat;
  std::atomic<int (*)(const char* path, struct stat* st)> stat;
  std::atomic<int (*)(const char* path, struct stat* st)> lstat;
  std::atomic<int (*)(int dirfd, const char* path, int flags, unsigned mask, struct statx* st)>
      statx;
  std::atomic<int (*)(const char* path, int mode)> access;
  std::atomic<ssize_t (*)(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t n,
                          unsigned flags)>
      copy_file_range;
  std::atomic<int (*)(int fd, mode_t mode)> fchmod;
  std::atomic<int (*)(int fd)> fsync;
  // Starts the writeback of a range (SYNC_FILE_RANGE_WRITE) without waiting.
  std::atomic<int (*)(int fd, off_t offset, off_t n, unsigned flags)> sync_file_range;
  std::atomic<int (*)(char* nameTemplate, int flags)> mkostemp;
  std::atomic<int (*)(const char* from, const char* to)> rename;
  // rename that never replaces (renameat2 with RENAME_NOREPLACE).
  std::atomic<int (*)(const char* from, const char* to)> renameNoReplace;
  std::atomic<int (*)(const char* from, const char* to)> link;
  std::atomic<int (*)(const char* path)> unlink;
  std::atomic<int (*)(const char* path, mode_t mode)> mkdir;
  std::atomic<int (*)(const char* path)> rmdir;
  std::atomic<char* (*)(char* nameTemplate)> mkdtemp;
  std::atomic<char* (*)(const char* path, char* resolved)> realpath;
  // Walks a directory tree, calling `visit` on each entry (nftw).
  std::atomic<int (*)(
      const char* dir,
      int (*visit)(const char* path, const struct stat* st, int flag, struct FTW* where),
      int descriptors, int flags)>
      nftw;
  // Processes. posix_spawn returns the error number instead of setting errno.
  std::atomic<int (*)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attr, char* const argv[], char* const envp[])>
      posix_spawn;
  std::atomic<pid_t (*)(pid_t pid, int* wstatus, int options)> waitpid;
  // Waits for a state change; with WNOWAIT the child stays to be reaped.
  std::atomic<int (*)(idtype_t type, id_t id, siginfo_t* info, int options)> waitid;
  std::atomic<int (*)(pid_t pid, int signal)> kill;
  // A descriptor that turns readable when the process ends (pidfd_open);
  // ENOSYS where the system has none.
  std::atomic<int (*)(pid_t pid, unsigned flags)> pidfd_open;
  std::atomic<int (*)(struct pollfd* fds, nfds_t n, int timeoutMs)> poll;
  std::atomic<pid_t (*)()> getppid;
  // prctl(PR_SET_PDEATHSIG, signal): `signal` to this process when its parent ends.
  std::atomic<int (*)(int signal)> setParentDeathSignal;
  std::atomic<char* (*)(char* buffer, size_t size)> getcwd;
  // The processors a thread may run on (0: the calling thread).
  std::atomic<int (*)(pid_t pid, size_t size, cpu_set_t* mask)> sched_getaffinity;
  // Signals. pthread_sigmask and sigwait return the error number.
  std::atomic<int (*)(int signal, const struct sigaction* act, struct sigaction* old)> sigaction;
  std::atomic<sighandler_t (*)(int signal, sighandler_t handler)> signal;
  std::atomic<int (*)(int how, const sigset_t* set, sigset_t* old)> pthread_sigmask;
  std::atomic<int (*)(const sigset_t* set, int* signal)> sigwait;
  std::atomic<int (*)(int signal)> raise;
  // Ends the whole process at once (exit_group), running nothing first.
  std::atomic<void (*)(int status)> exitGroup;
  // File change notification (inotify): a descriptor of events, and a
  // watch on one path for the events of `mask`.
  std::atomic<int (*)(int flags)> inotify_init1;
  std::atomic<int (*)(int fd, const char* path, uint32_t mask)> inotify_add_watch;
};

// The table in use.
extern ZOTSysCalls ZOTSysCallTable;

// For tests: replaces one entry of the table with `fake` until destroyed,
// then puts back what was there. `fake` may be a lambda without captures.
//   ZOTSysCallOverride failing(ZOTSysCallTable.read, [](int, void*, size_t) -> ssize_t {
//     errno = EIO;
//     return -1;
//   });
template <class Fn>
class ZOTSysCallOverride {
 public:
  ZOTSysCallOverride(std::atomic<Fn>& entry, std::type_identity_t<Fn> fake)
      : entry_(entry), saved_(entry.exchange(fake)) {}
  ZOTSysCallOverride(const ZOTSysCallOverride&) = delete;
  ZOTSysCallOverride& operator=(const ZOTSysCallOverride&) = delete;
  ~ZOTSysCallOverride() { entry_.store(saved_); }

 private:
  std::atomic<Fn>& entry_;
  Fn saved_;
};

// The calls of the system layer, each through its entry.
namespace zotsys {

template <class Fn>
inline Fn Entry(const std::atomic<Fn>& entry) {
  return entry.load(std::memory_order_relaxed);
}

inline int open(const char* path, int flags, mode_t mode = 0) {
  return Entry(ZOTSysCallTable.open)(path, flags, mode);
}
inline ssize_t read(int fd, void* bytes, size_t n) {
  return Entry(ZOTSysCallTable.read)(fd, bytes, n);
}
inline ssize_t write(int fd, const void* bytes, size_t n) {
  return Entry(ZOTSysCallTable.write)(fd, bytes, n);
}
inline ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  return Entry(ZOTSysCallTable.pwrite)(fd, bytes, n, offset);
}
inline off_t lseek(int fd, off_t offset, int whence) {
  return Entry(ZOTSysCallTable.lseek)(fd, offset, whence);
}
inline int close(int fd) { return Entry(ZOTSysCallTable.close)(fd); }
inline int fstat(int fd, struct stat* st) { return Entry(ZOTSysCallTable.fstat)(fd, st); }
inline int stat(const char* path, struct stat* st) { return Entry(ZOTSysCallTable.stat)(path, st); }
inline int lstat(const char* path, struct stat* st) {
  return Entry(ZOTSysCallTable.lstat)(path, st);
}
inline int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  return Entry(ZOTSysCallTable.statx)(dirfd, path, flags, mask, st);
}
inline int access(const char* path, int mode) { return Entry(ZOTSysCallTable.access)(path, mode); }
inline ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t n,
                               unsigned flags) {
  return Entry(ZOTSysCallTable.copy_file_range)(in, inOffset, out, outOffset, n, flags);
}
inline int fchmod(int fd, mode_t mode) { return Entry(ZOTSysCallTable.fchmod)(fd, mode); }
inline int fsync(int fd) { return Entry(ZOTSysCallTable.fsync)(fd); }
inline int sync_file_range(int fd, off_t offset, off_t n, unsigned flags) {
  return Entry(ZOTSysCallTable.sync_file_range)(fd, offset, n, flags);
}
inline int mkostemp(char* nameTemplate, int flags) {
  return Entry(ZOTSysCallTable.mkostemp)(nameTemplate, flags);
}
inline int rename(const char* from, const char* to) {
  return Entry(ZOTSysCallTable.rename)(from, to);
}
inline int renameNoReplace(const char* from, const char* to) {
  return Entry(ZOTSysCallTable.renameNoReplace)(from, to);
}
inline int link(const char* from, const char* to) { return Entry(ZOTSysCallTable.link)(from, to); }
inline int unlink(const char* path) { return Entry(ZOTSysCallTable.unlink)(path); }
inline int mkdir(const char* path, mode_t mode) { return Entry(ZOTSysCallTable.mkdir)(path, mode); }
inline int rmdir(const char* path) { return Entry(ZOTSysCallTable.rmdir)(path); }
inline char* mkdtemp(char* nameTemplate) { return Entry(ZOTSysCallTable.mkdtemp)(nameTemplate); }
inline char* realpath(const char* path, char* resolved) {
  return Entry(ZOTSysCallTable.realpath)(path, resolved);
}
inline int nftw(const char* dir,
                int (*visit)(const char* path, const struct stat* st, int flag, struct FTW* where),
                int descriptors, int flags) {
  return Entry(ZOTSysCallTable.nftw)(dir, visit, descriptors, flags);
}
inline int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return Entry(ZOTSysCallTable.posix_spawn)(pid, path, actions, attr, argv, envp);
}
inline pid_t waitpid(pid_t pid, int* wstatus, int options) {
  return Entry(ZOTSysCallTable.waitpid)(pid, wstatus, options);
}
inline int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  return Entry(ZOTSysCallTable.waitid)(type, id, info, options);
}
inline int kill(pid_t pid, int signal) { return Entry(ZOTSysCallTable.kill)(pid, signal); }
inline int pidfd_open(pid_t pid, unsigned flags) {
  return Entry(ZOTSysCallTable.pidfd_open)(pid, flags);
}
inline int poll(struct pollfd* fds, nfds_t n, int timeoutMs) {
  return Entry(ZOTSysCallTable.poll)(fds, n, timeoutMs);
}

inline pid_t getppid() { return Entry(ZOTSysCallTable.getppid)(); }
inline int setParentDeathSignal(int signal) {
  return Entry(ZOTSysCallTable.setParentDeathSignal)(signal);
}
inline char* getcwd(char* buffer, size_t size) {
  return Entry(ZOTSysCallTable.getcwd)(buffer, size);
}
inline int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* mask) {
  return Entry(ZOTSysCallTable.sched_getaffinity)(pid, size, mask);
}

inline int sigaction(int signal, const struct sigaction* act, struct sigaction* old) {
  return Entry(ZOTSysCallTable.sigaction)(signal, act, old);
}
inline sighandler_t signal(int signal, sighandler_t handler) {
  return Entry(ZOTSysCallTable.signal)(signal, handler);
}
inline int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  return Entry(ZOTSysCallTable.pthread_sigmask)(how, set, old);
}
inline int sigwait(const sigset_t* set, int* signal) {
  return Entry(ZOTSysCallTable.sigwait)(set, signal);
}
inline int raise(int signal) { return Entry(ZOTSysCallTable.raise)(signal); }
[[noreturn]] inline void exitGroup(int status) {
  Entry(ZOTSysCallTable.exitGroup)(status);
  ::_exit(status);  // a replaced entry that returned
}

inline int inotify_init1(int flags) { return Entry(ZOTSysCallTable.inotify_init1)(flags); }
inline int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  return Entry(ZOTSysCallTable.inotify_add_watch)(fd, path, mask);
}

// open, again when a signal interrupted it.
inline int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
// close; true when it succeeded. A close interrupted by a signal is not
// retried (on Linux the descriptor is released all the same) and is no
// failure: the data written is the file's.
inline bool closeChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

}  // namespace zotsys
