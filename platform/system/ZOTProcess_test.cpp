#include "ZOTProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ZOTFileWatch.h"
#include "ZOTSysFault.h"
#include "ZOTTestDir.h"

namespace {

// This test program is also its own child: started with ZOT_PROCESS_TEST_CHILD
// set, it does what the variable says before main runs, and exits.
//   args:PATH  writes its arguments to PATH, one per line
//   exit:N     exits with N
//   signal     ends itself with SIGTERM
//   sleep      sleeps for a minute
//   trap       sleeps for a minute, but exits with 143 on SIGTERM
//   input:PATH writes what it reads from its standard input to PATH
//   env:PATH   writes its ZOT_PARENT_PID, whether it leads its group and
//              whether it was given ZOT_PARENT_PIPE
//   starter:PATH       writes what ZOTEndWithStarter says, with the
//                      variables as given (starter-gone: naming pid 1,
//                      without the pipe)
//   wrapped-starter:PATH   the same from a child of its own, as a wrapper
//                          script runs the slave (wrapped-late: once
//                          PATH.go exists)
//   wrapped-follow:PATH    a child of its own follows the starter, writes
//                          its pid and sleeps
//   fds:PATH   writes what its descriptors 0, 1 and 2 are
//   stray:PATH starts a child that sleeps, writes its pid and exits
//   family:PATH        starts a grandchild that sleeps, writes its pid, sleeps
//   deaf:PATH          ignores SIGTERM, writes "ready", sleeps
//   follow:PATH        follows its starter, writes "ready", sleeps
struct ChildMode {
  ChildMode() {
    const char* mode = getenv("ZOT_PROCESS_TEST_CHILD");
    if (!mode) return;
    std::string m(mode);
    const size_t colon = m.find(':');
    const std::string path = colon == std::string::npos ? "" : m.substr(colon + 1);
    auto say = [&path](const std::string& text) { std::ofstream(path) << text; };
    if (m.rfind("env:", 0) == 0) {
      const char* parent = getenv("ZOT_PARENT_PID");
      say(std::string("pid=") + (parent ? parent : "") +
          " leader=" + (getpgid(0) == getpid() ? "1" : "0") +
          " pipe=" + (getenv("ZOT_PARENT_PIPE") ? "1" : "0"));
      _exit(0);
    }
    if (m.rfind("stray:", 0) == 0) {
      const pid_t stray = fork();
      if (stray == 0) {
        sleep(60);
        _exit(0);
      }
      say(std::to_string(stray));
      _exit(0);
    }
    if (m.rfind("fds:", 0) == 0) {
      std::string what;
      for (int fd = 0; fd <= 2; ++fd) {
        char target[256] = "closed";
        const ssize_t n =
            readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0) target[n] = '\0';
        what += std::string(fd ? " " : "") + target;
      }
      say(what);
      _exit(0);
    }
    if (m.rfind("wrapped-", 0) == 0) {
      const pid_t slave = fork();
      if (slave == 0) {
        if (m.rfind("wrapped-late:", 0) == 0) {
          for (int i = 0; i < 2000 && access((path + ".go").c_str(), F_OK) != 0; ++i) usleep(5000);
        }
        pid_t starter = -1;
        const bool alive = ZOTEndWithStarter(starter);
        if (m.rfind("wrapped-follow:", 0) != 0) {
          say(std::to_string(alive) + " " + std::to_string(starter));
          _exit(0);
        }
        if (!alive) _exit(3);
        say(std::to_string(getpid()));
        sleep(60);
        _exit(0);
      }
      int ws = 0;
      waitpid(slave, &ws, 0);
      _exit(0);
    }
    if (m.rfind("starter", 0) == 0) {
      if (m.rfind("starter-gone:", 0) == 0) {
        setenv("ZOT_PARENT_PID", "1", 1);
        unsetenv("ZOT_PARENT_PIPE");
      }
      pid_t starter = -1;
      const bool alive = ZOTEndWithStarter(starter);
      say(std::to_string(alive) + " " + std::to_string(starter));
      _exit(0);
    }
    if (m.rfind("family:", 0) == 0) {
      const pid_t grandchild = fork();
      if (grandchild == 0) {
        sleep(60);
        _exit(0);
      }
      say(std::to_string(grandchild));
      sleep(60);
      _exit(0);
    }
    if (m.rfind("deaf:", 0) == 0) {
      signal(SIGTERM, SIG_IGN);
      say("ready");
      sleep(60);
      _exit(0);
    }
    if (m.rfind("follow:", 0) == 0) {
      pid_t starter = 0;
      if (!ZOTEndWithStarter(starter)) _exit(3);
      say("ready");
      sleep(60);
      _exit(0);
    }
    if (m.rfind("args:", 0) == 0) {
      std::ifstream in("/proc/self/cmdline", std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (char& c : all)
        if (c == '\0') c = '\n';
      std::ofstream(m.substr(5), std::ios::binary) << all;
      _exit(0);
    }
    if (m.rfind("exit:", 0) == 0) _exit(atoi(m.c_str() + 5));
    if (m.rfind("input:", 0) == 0) {
      std::ofstream(m.substr(6), std::ios::binary) << std::cin.rdbuf();
      _exit(0);
    }
    if (m == "signal") raise(SIGTERM);
    if (m == "sleep") sleep(60);
    if (m == "trap") {
      signal(SIGTERM, [](int) { _exit(143); });
      sleep(60);
    }
    _exit(99);
  }
} childMode;

// A new empty file under $TMPDIR; empty when it cannot be made.
std::string TempFile(const char* tag) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + tag + ".XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  return path;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    ZOTSetProgramPath("zot_child", ZOTUnicodeString(exe));
    ZOTSetProcessTimeLimit(0);
  }
  void TearDown() override {
    unsetenv("ZOT_PROCESS_TEST_CHILD");
    ZOTSetProcessTimeLimit(0);
    ZOTSetProgramLauncher("zot_child", ZOTLauncher());
  }
  // This test program, as the launcher of the child: it then runs in the
  // child's mode itself, with the launcher's command line.
  static void LaunchThroughSelf(const std::string& words) {
    ZOTLauncher launcher;
    std::string why;
    ASSERT_TRUE(ZOTLauncher::Make(ZOTGetProgramPath("zot_child").Str() + words, launcher, why))
        << why;
    ZOTSetProgramLauncher("zot_child", launcher);
  }
  // Starts the child in `mode` with `args` after argv[0] and waits for it.
  static ZOTProcessStatus RunChild(const std::string& mode, std::vector<std::string> args = {}) {
    setenv("ZOT_PROCESS_TEST_CHILD", mode.c_str(), 1);
    args.insert(args.begin(), "zot_child");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ZOTProcessStatus status;
    EXPECT_EQ(ZOTStartProcess("zot_child", argv.data(), 0, pid, status), 0);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(ZOTWaitProcess(pid, status), 0);
    return status;
  }
};

TEST_F(ProcessTest, ArgumentsArriveLiterallyWithoutEnclosingQuotes) {
  const std::string path = TempFile("zotproc_args");
  ASSERT_FALSE(path.empty());
  const char* tmpl = path.c_str();
  ZOTProcessStatus st = RunChild(std::string("args:") + tmpl,
                                 {"\"/tmp/a file with spaces.ZOTPLXStream\"", "x;echo hi>&2|$(id)",
                                  "'single'", "\"", "\"\"", "in\"side", "*"});
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  std::ifstream in(tmpl);
  std::stringstream got;
  got << in.rdbuf();
  unlink(tmpl);
  EXPECT_EQ(got.str(),
            "zot_child\n/tmp/a file with spaces.ZOTPLXStream\nx;echo hi>&2|$(id)\n'single'\n"
            "\"\n\nin\"side\n*\n");
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  for (int code : {0, 1, 7, 255}) {
    ZOTProcessStatus st = RunChild("exit:" + std::to_string(code));
    EXPECT_TRUE(st.exited) << code;
    EXPECT_EQ(st.code, code);
    EXPECT_FALSE(st.signaled);
    EXPECT_FALSE(st.timedOut);
  }
  // The child ends by its signal even when the caller ignores and blocks it.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);
  ZOTProcessStatus st = RunChild("signal");
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_FALSE(st.exited);
  EXPECT_TRUE(st.signaled);
  EXPECT_EQ(st.signal, SIGTERM);
  EXPECT_FALSE(st.timedOut);
}

TEST_F(ProcessTest, TimeLimitKills) {
  ZOTSetProcessTimeLimit(1);
  ZOTProcessStatus st = RunChild("sleep");
  EXPECT_TRUE(st.timedOut);
  EXPECT_TRUE(st.signaled);
  EXPECT_EQ(st.signal, SIGKILL);
  // A child that ends in time is not marked.
  st = RunChild("exit:3");
  EXPECT_FALSE(st.timedOut);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 3);
  st = RunChild("signal");
  EXPECT_FALSE(st.timedOut);
  EXPECT_TRUE(st.signaled);
  EXPECT_EQ(st.signal, SIGTERM);
  // A process that is no child of this one is not waited for.
  ZOTProcessStatus none;
  EXPECT_EQ(ZOTWaitProcess(1, none), -1);
}

// A child doing pieces of work one after the other: the limit starts again
// with each piece it ends, and a child that ends no piece within the limit
// is killed as by the plain wait.
TEST_F(ProcessTest, TimeLimitPerPieceOfWork) {
  ZOTSetProcessTimeLimit(1);
  setenv("ZOT_PROCESS_TEST_CHILD", "sleep", 1);
  char name[] = "zot_child";
  char* argv[] = {name, nullptr};
  int asked = 0;
  auto twoPieces = [&asked] { return ++asked <= 2; };
  pid_t pid = 0;
  ZOTProcessStatus st;
  ASSERT_EQ(ZOTStartProcess("zot_child", argv, 0, pid, st), 0);
  ASSERT_EQ(ZOTWaitProcess(pid, st, twoPieces), 0);
  EXPECT_TRUE(st.timedOut);
  EXPECT_EQ(st.signal, SIGKILL);
  EXPECT_GE(asked, 3) << "asked again after the pieces, before the kill";

  // Without a limit it is never asked.
  ZOTSetProcessTimeLimit(0);
  setenv("ZOT_PROCESS_TEST_CHILD", "exit:4", 1);
  asked = 0;
  ASSERT_EQ(ZOTStartProcess("zot_child", argv, 0, pid, st), 0);
  ASSERT_EQ(ZOTWaitProcess(pid, st, twoPieces), 0);
  EXPECT_EQ(st.code, 4);
  EXPECT_EQ(asked, 0);
}

// A wait woken by a watched file, or looking now and then, asks the caller
// at each wake without a time limit: a child that writes and then sleeps is
// seen to have written while it still runs (the caller then kills it).
TEST_F(ProcessTest, AWakeAsksWhileTheChildRuns) {
  struct Case {
    const char* what;
    bool watched;
    int everyMs;
  };
  for (const Case& c :
       {Case{"the file's watch", true, 0}, Case{"a look now and then", false, 20}}) {
    SCOPED_TRACE(c.what);
    const std::string path = TempFile("zotproc_wake");
    ASSERT_FALSE(path.empty());
    const ZOTFileWatch watch{ZOTUnicodeString(path)};
    ASSERT_GE(watch.Fd(), 0);
    setenv("ZOT_PROCESS_TEST_CHILD", ("deaf:" + path).c_str(), 1);
    char name[] = "zot_child";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    ZOTProcessStatus st;
    ASSERT_EQ(ZOTStartProcess("zot_child", argv, 0, pid, st), 0);
    bool seen = false;
    auto look = [&] {
      std::ifstream in(path);
      std::string said;
      in >> said;
      if (said != "ready" || seen) return false;
      seen = true;
      kill(pid, SIGKILL);
      return true;
    };
    ASSERT_EQ(ZOTWaitProcess(pid, st, look, ZOTWaitWake{c.watched ? &watch : nullptr, c.everyMs}),
              0);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(st.signaled);
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_FALSE(st.timedOut);
    unlink(path.c_str());
  }
  // A file that is not there has no watch.
  EXPECT_EQ(ZOTFileWatch(ZOTUnicodeString("/nonexistent/zotproc_wake")).Fd(), -1);
}

TEST_F(ProcessTest, ALauncherStartsTheProgramByItsPathWithItsArguments) {
  LaunchThroughSelf(" --step\t-n1");
  const std::string exe = ZOTGetProgramPath("zot_child").Str();
  const std::string tmpl = TempFile("zotproc_launch");
  ASSERT_FALSE(tmpl.empty());
  ZOTProcessStatus st = RunChild("args:" + tmpl, {"\"/run dir/a.stream\"", "o u t"});
  EXPECT_TRUE(st.launched);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  std::ifstream in(tmpl);
  std::stringstream got;
  got << in.rdbuf();
  unlink(tmpl.c_str());
  EXPECT_EQ(got.str(), exe + "\n--step\n-n1\n" + exe + "\n/run dir/a.stream\no u t\n");

  // The launcher's status is the one reported, marked as a launcher's.
  st = RunChild("exit:137");
  EXPECT_TRUE(st.launched);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 137);
  // Without the launcher again, a direct start.
  ZOTSetProgramLauncher("zot_child", ZOTLauncher());
  st = RunChild("exit:3");
  EXPECT_FALSE(st.launched);
  EXPECT_EQ(st.code, 3);
}

// A launcher gets no input: a terminal's would go to its program, or stop it.
TEST_F(ProcessTest, ALauncherReadsNoInput) {
  const std::string tmpl = TempFile("zotproc_input");
  ASSERT_FALSE(tmpl.empty());
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "typed\n", 6), 6);
  close(pipeFds[1]);
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(pipeFds[0], 0), 0);
  close(pipeFds[0]);
  auto input = [&tmpl] {
    std::ifstream in(tmpl);
    std::stringstream got;
    got << in.rdbuf();
    return got.str();
  };
  LaunchThroughSelf("");
  ZOTProcessStatus st = RunChild("input:" + tmpl);
  EXPECT_TRUE(st.launched);
  EXPECT_EQ(input(), "");
  // A direct start keeps its input, as before.
  ZOTSetProgramLauncher("zot_child", ZOTLauncher());
  st = RunChild("input:" + tmpl);
  EXPECT_EQ(input(), "typed\n");
  dup2(savedInput, 0);
  close(savedInput);
  unlink(tmpl.c_str());
}

// At the time limit a launcher gets SIGTERM, so that it can end what it
// started; what it then reports counts as a timeout.
TEST_F(ProcessTest, TimeLimitTermsALauncher) {
  LaunchThroughSelf("");
  ZOTSetProcessTimeLimit(1);
  ZOTProcessStatus st = RunChild("trap");
  EXPECT_TRUE(st.timedOut);
  EXPECT_TRUE(st.launched);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 143);
  st = RunChild("exit:0");
  EXPECT_FALSE(st.timedOut);
  EXPECT_TRUE(st.launched);
}

TEST_F(ProcessTest, NoShellNoPathLookUp) {
  // "true" is on PATH but not in the working directory: not started.
  ASSERT_NE(access("true", F_OK), 0);
  char name[] = "true";
  char* argv[] = {name, nullptr};
  pid_t pid = -5;
  ZOTProcessStatus status;
  status.code = 1234;
  EXPECT_LT(ZOTStartProcess("true", argv, 0, pid, status), 0);
  EXPECT_EQ(pid, -5);
  EXPECT_EQ(status.code, 1234) << "status is left as it was";
  EXPECT_LT(ZOTStartProcess("/nonexistent/prog", argv, 0, pid, status), 0);
  EXPECT_LT(ZOTStartProcess(nullptr, argv, 0, pid, status), 0);
  // An absolute path needs no registration; a null vector gives argv[0] = name.
  if (access("/bin/true", X_OK) == 0) {
    EXPECT_EQ(ZOTStartProcess("/bin/true", nullptr, 0, pid, status), 0);
    EXPECT_EQ(ZOTWaitProcess(pid, status), 0);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
  }
  EXPECT_LT(ZOTWaitProcess(0, status), 0);
  EXPECT_LT(ZOTWaitProcess(getpid(), status), 0) << "not a child";
}

// Starts, waits and descriptor waits that fail or are interrupted, through
// the system-call table.
TEST_F(ProcessTest, SpawnAndWaitFaults) {
  char name[] = "zot_child";
  char* argv[] = {name, nullptr};
  pid_t pid = -5;
  ZOTProcessStatus status;
  {
    ZOTSysFault fault(ZOTSysFault::Spawn, {.error = EAGAIN});
    errno = 0;
    EXPECT_LT(ZOTStartProcess("zot_child", argv, 0, pid, status), 0);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(pid, -5);
    EXPECT_EQ(fault.Hits(), 1);
  }
  for (unsigned limit : {0u, 5u}) {
    SCOPED_TRACE(limit);
    ZOTSetProcessTimeLimit(limit);
    {
      // An interrupted wait is waited again.
      ZOTSysFault fault(ZOTSysFault::Waitpid, {.count = 2, .error = EINTR});
      ZOTProcessStatus st = RunChild("exit:4");
      EXPECT_TRUE(st.exited);
      EXPECT_EQ(st.code, 4);
      EXPECT_EQ(fault.Hits(), 2);
    }
    {
      // A wait that fails otherwise is reported.
      setenv("ZOT_PROCESS_TEST_CHILD", "exit:0", 1);
      ASSERT_EQ(ZOTStartProcess("zot_child", argv, 0, pid, status), 0);
      {
        ZOTSysFault fault(ZOTSysFault::Waitpid, {.error = ECHILD});
        EXPECT_LT(ZOTWaitProcess(pid, status), 0);
      }
      EXPECT_EQ(ZOTWaitProcess(pid, status), 0) << "the child is still there to reap";
    }
  }
  // Without process descriptors the time limit still holds, by polling.
  ZOTSetProcessTimeLimit(1);
  ZOTSysFault noPidfd(ZOTSysFault::PidfdOpen, {.count = -1, .error = ENOSYS});
  ZOTProcessStatus st = RunChild("sleep");
  EXPECT_TRUE(st.timedOut);
  EXPECT_EQ(st.signal, SIGKILL);
  st = RunChild("exit:2");
  EXPECT_FALSE(st.timedOut);
  EXPECT_EQ(st.code, 2);
  EXPECT_GE(noPidfd.Hits(), 1);
}

// Waits up to 10 s for `path` to hold something; returns it.
std::string WaitForText(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty()) return text.str();
    usleep(5000);
  }
  return "";
}

bool EndsWithin(pid_t pid, int ms) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = poll(&p, 1, ms) == 1;
  close(fd);
  return ended;
}

// The child leads a process group of its own and finds this process's id in
// ZOT_PARENT_PID, whatever this process holds there; a launcher gets none.
TEST_F(ProcessTest, ChildLeadsItsGroupAndKnowsItsStarter) {
  ZOTTestDir dir;
  const std::string file = dir.Path("env");
  setenv("ZOT_PARENT_PID", "12345", 1);
  ZOTProcessStatus st = RunChild("env:" + file);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(ZOTTestReadFile(file), "pid=" + std::to_string(getpid()) + " leader=1 pipe=1");

  LaunchThroughSelf("");
  RunChild("env:" + file);
  EXPECT_EQ(ZOTTestReadFile(file), "pid= leader=1 pipe=0") << "the launcher, in the child's mode";
  ZOTSetProgramLauncher("zot_child", ZOTLauncher());
  unsetenv("ZOT_PARENT_PID");

  // The started program checks its starter: this process, still its parent;
  // a starter that is not its parent is one that has gone.
  RunChild("starter:" + file);
  EXPECT_EQ(ZOTTestReadFile(file), "1 " + std::to_string(getpid()));
  RunChild("starter-gone:" + file);
  EXPECT_EQ(ZOTTestReadFile(file), "0 1");
  // Through a wrapper that runs it as its child, the starter is not the
  // parent, yet still there.
  RunChild("wrapped-starter:" + file);
  EXPECT_EQ(ZOTTestReadFile(file), "1 " + std::to_string(getpid()));
}

// What a child leaves running in its process group when it ends (a
// launcher's children) ends with it, started directly or through a
// launcher, with or without a time limit.
TEST_F(ProcessTest, WhatAChildLeftInItsGroupEndsWithIt) {
  ZOTTestDir dir;
  for (const bool launched : {false, true}) {
    for (const unsigned limit : {0u, 30u}) {
      SCOPED_TRACE(std::string(launched ? "launched" : "direct") + ", limit " +
                   std::to_string(limit));
      if (launched) LaunchThroughSelf("");
      ZOTSetProcessTimeLimit(limit);
      const std::string file = dir.Path("stray" + std::to_string(launched) + std::to_string(limit));
      const ZOTProcessStatus st = RunChild("stray:" + file);
      ZOTSetProcessTimeLimit(0);
      ZOTSetProgramLauncher("zot_child", ZOTLauncher());
      EXPECT_EQ(st.code, 0);
      const pid_t stray = static_cast<pid_t>(std::stol("0" + WaitForText(file)));
      ASSERT_GT(stray, 0);
      const bool ended = EndsWithin(stray, 5000);
      EXPECT_TRUE(ended) << "the stray outlived its starter";
      if (!ended) kill(stray, SIGKILL);
    }
  }
}

// A child started while this process has its standard descriptors closed
// finds /dev/null there; so does this process once it opens what is closed,
// and a file opened afterwards takes another descriptor. Run in a child
// process, whose descriptors may be closed.
[[noreturn]] void StartWithClosedStandardDescriptors(const std::string& file) {
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  setenv("ZOT_PROCESS_TEST_CHILD", ("fds:" + file).c_str(), 1);
  char name[] = "zot_child";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  ZOTProcessStatus st;
  if (ZOTStartProcess("zot_child", argv, 0, pid, st) != 0) _exit(1);
  if (ZOTWaitProcess(pid, st) != 0 || st.code != 0) _exit(2);
  if (ZOTTestReadFile(file) != "/dev/null /dev/null /dev/null") _exit(3);
  if (!ZOTOpenClosedStandardDescriptors()) _exit(4);
  char target[64] = {};
  for (int fd = 0; fd <= 2; ++fd) {
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, 63);
    if (n != 9 || std::string(target, 9) != "/dev/null") _exit(5);
  }
  const int opened = open(file.c_str(), O_RDONLY);
  _exit(opened > 2 ? 0 : 6);
}

TEST_F(ProcessTest, ClosedStandardDescriptorsBecomeDevNull) {
  ZOTTestDir dir;
  EXPECT_EXIT(StartWithClosedStandardDescriptors(dir.Path("fds")), ::testing::ExitedWithCode(0),
              "");
}

// Starts the child in `mode` from a process of its own (the middle), which
// is then killed with SIGKILL; returns the middle's pid, or -1.
pid_t StartFromAMiddleThenKillIt(const std::string& mode, const std::string& ready) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t middle = fork();
  if (middle < 0) return -1;
  if (middle == 0) {
    close(fds[0]);
    setenv("ZOT_PROCESS_TEST_CHILD", mode.c_str(), 1);
    char name[] = "zot_child";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    ZOTProcessStatus st;
    if (ZOTStartProcess("zot_child", argv, 0, pid, st) != 0) _exit(1);
    (void)!write(fds[1], &pid, sizeof pid);
    for (;;) pause();
  }
  close(fds[1]);
  pid_t child = 0;
  const bool started = read(fds[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
  close(fds[0]);
  if (started && !ready.empty()) WaitForText(ready);
  kill(middle, SIGKILL);
  int ws = 0;
  waitpid(middle, &ws, 0);
  return started ? middle : -1;
}

// A starter that ended before its wrapped program looked is seen as ended,
// although the program's parent (the wrapper) still runs.
TEST_F(ProcessTest, AWrappedChildSeesItsStarterGone) {
  ZOTTestDir dir;
  const std::string file = dir.Path("said");
  const pid_t middle = StartFromAMiddleThenKillIt("wrapped-late:" + file, "");
  ASSERT_GT(middle, 0);
  std::ofstream(file + ".go") << "go";
  EXPECT_EQ(WaitForText(file), "0 " + std::to_string(middle));
}

// A started program ends when the process that started it ends, even by
// SIGKILL: here a middle process that starts it and is then killed. So does
// a program that a wrapper runs as its child (the wrapper itself stays).
TEST_F(ProcessTest, ChildEndsWithItsStarter) {
  ZOTTestDir dir;
  const std::string ready = dir.Path("ready");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    close(fds[0]);
    setenv("ZOT_PROCESS_TEST_CHILD", ("follow:" + ready).c_str(), 1);
    char name[] = "zot_child";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    ZOTProcessStatus st;
    if (ZOTStartProcess("zot_child", argv, 0, pid, st) != 0) _exit(1);
    (void)!write(fds[1], &pid, sizeof pid);
    for (;;) pause();
  }
  close(fds[1]);
  pid_t child = 0;
  ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(fds[0]);
  EXPECT_EQ(WaitForText(ready), "ready");
  kill(middle, SIGKILL);
  int ws = 0;
  waitpid(middle, &ws, 0);
  bool ended = EndsWithin(child, 10000);
  EXPECT_TRUE(ended) << "the child outlived its starter";
  if (!ended) kill(child, SIGKILL);

  const std::string wrapped = dir.Path("wrapped");
  ASSERT_GT(StartFromAMiddleThenKillIt("wrapped-follow:" + wrapped, wrapped), 0);
  const pid_t slave = static_cast<pid_t>(std::stol("0" + WaitForText(wrapped)));
  ASSERT_GT(slave, 0);
  ended = EndsWithin(slave, 10000);
  EXPECT_TRUE(ended) << "the wrapped child outlived its starter";
  if (!ended) kill(slave, SIGKILL);
}

// At a stop every started process and what it started in turn end: SIGTERM
// first, SIGKILL for one that does not listen; nothing starts afterwards.
// Run in a child process: starting stays closed for good. Exits 0 when all
// went so.
[[noreturn]] void EndStartedProcessesIn(const std::string& family, const std::string& deaf) {
  char name[] = "zot_child";
  char* argv[] = {name, nullptr};
  pid_t parent = 0;
  pid_t deafPid = 0;
  ZOTProcessStatus st;
  setenv("ZOT_PROCESS_TEST_CHILD", ("family:" + family).c_str(), 1);
  if (ZOTStartProcess("zot_child", argv, 0, parent, st) != 0) _exit(1);
  setenv("ZOT_PROCESS_TEST_CHILD", ("deaf:" + deaf).c_str(), 1);
  if (ZOTStartProcess("zot_child", argv, 0, deafPid, st) != 0) _exit(1);
  const pid_t grandchild = static_cast<pid_t>(std::stol("0" + WaitForText(family)));
  if (grandchild <= 0 || WaitForText(deaf) != "ready") _exit(2);
  if (ZOTEndStartedProcesses(300) != 0) _exit(3);
  if (!EndsWithin(grandchild, 5000)) _exit(4);
  if (ZOTWaitProcess(parent, st) != 0 || st.signal != SIGTERM) _exit(5);
  if (ZOTWaitProcess(deafPid, st) != 0 || st.signal != SIGKILL) _exit(6);
  errno = 0;
  if (ZOTStartProcess("zot_child", argv, 0, parent, st) == 0 || errno != ECANCELED) _exit(7);
  _exit(0);
}

TEST_F(ProcessTest, EndStartedProcesses) {
  ZOTTestDir dir;
  EXPECT_EXIT(EndStartedProcessesIn(dir.Path("family"), dir.Path("deaf")),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessTest, ProgramRegistry) {
  ZOTSetProgramPath("zot_other", "/opt/x/prog");
  EXPECT_EQ(ZOTGetProgramPath("zot_other").Str(), "/opt/x/prog");
  ZOTSetProgramPath("zot_other", "");
  EXPECT_TRUE(ZOTGetProgramPath("zot_other").IsEmpty());
  EXPECT_TRUE(ZOTGetProgramPath("never").IsEmpty());
  EXPECT_TRUE(ZOTGetProgramPath(nullptr).IsEmpty());
}

// The slave's check of its starter, with the calls it makes faked: the
// request is made, and the answer is the parent check's even when the
// request fails.
TEST(EndWithStarter, AsksForTheSignalAndChecksTheParent) {
  static std::atomic<int> asked{0};
  static std::atomic<pid_t> parent{0};
  asked = 0;
  parent = getppid();
  ZOTSysCallOverride ask(ZOTSysCallTable.setParentDeathSignal, [](int signal) {
    asked = signal;
    return 0;
  });
  ZOTSysCallOverride parentIs(ZOTSysCallTable.getppid, []() -> pid_t { return parent; });
  const std::string starter = std::to_string(getppid());
  setenv("ZOT_PARENT_PID", starter.c_str(), 1);
  unsetenv("ZOT_PARENT_PIPE");  // the parent check, then
  pid_t found = 0;
  EXPECT_TRUE(ZOTEndWithStarter(found));
  EXPECT_EQ(found, getppid());
  EXPECT_EQ(asked, SIGTERM);
  parent = 1;  // the starter ended: this process was handed on
  EXPECT_FALSE(ZOTEndWithStarter(found));
  {
    ZOTSysCallOverride refused(ZOTSysCallTable.setParentDeathSignal, [](int) {
      errno = EINVAL;
      return -1;
    });
    parent = getppid();
    EXPECT_TRUE(ZOTEndWithStarter(found));
  }
  unsetenv("ZOT_PARENT_PID");
  asked = 0;
  EXPECT_TRUE(ZOTEndWithStarter(found)) << "no starter named: nothing to check";
  EXPECT_EQ(found, 0);
  EXPECT_EQ(asked, 0);
}

}  // namespace
