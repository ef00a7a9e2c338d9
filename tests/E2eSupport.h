// Support of the end-to-end test programs: where the built programs and the
// examples are, and starting a program the way a user would (no shell, the
// environment with some entries added or replaced, standard streams in files
// or descriptors of the test's choosing).
//
// The programs are found through ZOT_BUILD_DIR (bin/), the examples through
// ZOT_SOURCE_DIR (examples/); without them, in the tree the test was built
// from (ZOT_DEFAULT_BUILD_DIR, ZOT_DEFAULT_SOURCE_DIR).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ZOTTestDir.h"

extern char** environ;

#ifndef ZOT_DEFAULT_BUILD_DIR
#define ZOT_DEFAULT_BUILD_DIR "."
#endif
#ifndef ZOT_DEFAULT_SOURCE_DIR
#define ZOT_DEFAULT_SOURCE_DIR "."
#endif

namespace e2e {

namespace fs = std::filesystem;

inline fs::path EnvPath(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
inline fs::path BuildDir() { return EnvPath("ZOT_BUILD_DIR", ZOT_DEFAULT_BUILD_DIR); }
inline fs::path SourceDir() { return EnvPath("ZOT_SOURCE_DIR", ZOT_DEFAULT_SOURCE_DIR); }
inline fs::path Host() { return BuildDir() / "bin" / "vizoduvo"; }
inline fs::path Slave() { return BuildDir() / "bin" / "dsc_ZOTOPAMeasure_EXE"; }
inline fs::path Examples() { return SourceDir() / "examples"; }

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const fs::path& p) { return ZOTTestReadFile(p.string()); }

// Where a started program's standard streams go. Standard input is always
// /dev/null.
struct ChildIo {
  int stdoutFd = -1;       // a descriptor for standard output, or
  std::string stdoutPath;  // a file made for it (none of the two: inherited)
  std::string stderrPath;  // a file made for standard error (empty: inherited)
  bool stderrToStdout = false;
  std::vector<int> closed;  // descriptors closed in the child, after the above
  // SIGINT, SIGTERM and SIGHUP at their default action and no signal
  // blocked, whatever the test program itself does with them.
  bool defaultStopSignals = false;
};

// Starts argv[0] with `argv`, no shell, no PATH look-up; `env` entries are
// added to (or replace) the environment. The child's pid, or -1.
inline pid_t Start(const std::vector<std::string>& argv, const ChildIo& io,
                   const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argStore = argv, envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) envStore.push_back(entry);
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (auto& a : argStore) args.push_back(a.data());
  for (auto& e : envStore) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  if (io.stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, io.stdoutFd, 1);
  } else if (!io.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, io.stdoutPath.c_str(), create, 0600);
  }
  if (io.stderrToStdout) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else if (!io.stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&fa, 2, io.stderrPath.c_str(), create, 0600);
  }
  for (int fd : io.closed) posix_spawn_file_actions_addclose(&fa, fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (io.defaultStopSignals) {
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Waits for the child `pid`: its exit status, or -1 when it did not exit
// (ended by a signal) or cannot be waited for.
inline int WaitExit(pid_t pid) {
  int ws = 0;
  pid_t r;
  while ((r = waitpid(pid, &ws, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return -1;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

}  // namespace e2e
