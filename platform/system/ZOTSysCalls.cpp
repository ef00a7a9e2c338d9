// The system-call table of the platform layer, holding the real calls.
#include "ZOTSysCalls.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Fills the one table of function pointers that callers go through, so that a test can swap an
// entry for a fake. Most entries point straight at the library's function. The wrappers give a
// variadic call such as open a fixed signature, or make a raw system call and report ENOSYS where
// the build headers lack its number.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int RealSyncFileRange(int fd, off_t offset, off_t n, unsigned flags) {
  return ::sync_file_range(fd, offset, n, flags);
}

int RealRenameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  // The kernel's flag bit for failing with EEXIST when the target exists, instead of replacing it.
  constexpr unsigned kRenameNoReplace = 1;
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int RealPidfdOpen(pid_t pid, unsigned flags) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
#else
  (void)pid;
  (void)flags;
  // The same answer an older kernel gives, so callers need only one fallback.
  errno = ENOSYS;
  return -1;
#endif
}

int RealSetParentDeathSignal(int signal) {
  // prctl is variadic and reads its argument as an unsigned long, so an int must be widened here.
  return ::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(signal));
}

// Ends all threads without running exit handlers or flushing stdio; the _exit after it keeps the
// noreturn promise should the raw call return.
[[noreturn]] void RealExitGroup(int status) {
  ::syscall(SYS_exit_group, status);
  ::_exit(status);
}

}  // namespace

// constinit makes the table ready before any dynamic initializer runs, so even early static
// constructors can call through it.
constinit ZOTSysCalls ZOTSysCallTable{
    .open = &RealOpen,
    .read = &::read,
    .write = &::write,
    .pwrite = &::pwrite,
    .lseek = &::lseek,
    .close = &::close,
    .fstat = &::fstat,
    .stat = &::stat,
    .lstat = &::lstat,
    .statx = &::statx,
    .access = &::access,
    .copy_file_range = &::copy_file_range,
    .fchmod = &::fchmod,
    .fsync = &::fsync,
    .sync_file_range = &RealSyncFileRange,
    .mkostemp = &::mkostemp,
    .rename = &::rename,
    .renameNoReplace = &RealRenameNoReplace,
    .link = &::link,
    .unlink = &::unlink,
    .mkdir = &::mkdir,
    .rmdir = &::rmdir,
    .mkdtemp = &::mkdtemp,
    .realpath = &::realpath,
    .nftw = &::nftw,
    .posix_spawn = &::posix_spawn,
    .waitpid = &::waitpid,
    .waitid = &::waitid,
    .kill = &::kill,
    .pidfd_open = &RealPidfdOpen,
    .poll = &::poll,
    .getppid = &::getppid,
    .setParentDeathSignal = &RealSetParentDeathSignal,
    .getcwd = &::getcwd,
    .sched_getaffinity = &::sched_getaffinity,
    .sigaction = &::sigaction,
    .signal = &::signal,
    .pthread_sigmask = &::pthread_sigmask,
    .sigwait = &::sigwait,
    .raise = &::raise,
    .exitGroup = &RealExitGroup,
    .inotify_init1 = &::inotify_init1,
    .inotify_add_watch = &::inotify_add_watch,
};
