// End-to-end tests of a stopped run: the host vizoduvo sent SIGINT, SIGTERM
// or SIGHUP mid-run, in process and with slaves, and slaves whose master is
// gone, even killed with SIGKILL.
//
// A run is held mid-way by giving it a standard output it cannot write to:
// a pipe of 4 KB that nobody reads. The module's lines fill it after a few
// logs, and then the host and every slave (they share that output) wait in
// a write until the signal comes. The programs are found through
// ZOT_BUILD_DIR (bin/), the examples through ZOT_SOURCE_DIR.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "ZOTTestDir.h"
#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

using e2e::Examples;
using e2e::Host;
using e2e::Slave;

using Clock = std::chrono::steady_clock;

// Every file below `dir` with its bytes, by path relative to `dir`.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    files[rel] = it->is_regular_file() ? ZOTTestReadFile(it->path().string()) : "<dir>";
  }
  return files;
}

std::string ReadProc(pid_t pid, const std::string& what) {
  return ZOTTestReadFile("/proc/" + std::to_string(pid) + "/" + what);
}

// The children of `pid`, from every one of its threads.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const std::string& task : ZOTTestDirNames("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream in(ReadProc(pid, "task/" + task + "/children"));
    for (pid_t c; in >> c;) children.push_back(c);
  }
  return children;
}

// True when some thread of `pid` waits in a write to a pipe.
bool WritingToPipe(pid_t pid) {
  for (const std::string& task : ZOTTestDirNames("/proc/" + std::to_string(pid) + "/task")) {
    if (ReadProc(pid, "task/" + task + "/wchan").find("pipe_write") != std::string::npos)
      return true;
  }
  return false;
}

// A descriptor that turns readable when `pid` ends, for any process.
int ProcessDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool EndsWithin(int pidfd, std::chrono::milliseconds limit) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// The children of a process as seen at one moment, each held by a process
// descriptor: a child that ends (and is reaped) later reads as ended, never
// as whatever process gets its pid next. A child already gone when listed
// is left out.
class HeldChildren {
 public:
  HeldChildren() = default;
  HeldChildren(const HeldChildren&) = delete;
  HeldChildren& operator=(const HeldChildren&) = delete;
  ~HeldChildren() { Release(); }

  void Take(pid_t parent) {
    Release();
    for (pid_t c : ChildrenOf(parent)) {
      const int fd = ProcessDescriptor(c);
      if (fd >= 0) children_.push_back({c, fd});
    }
    // A pid still listed once held is the child itself, not a process that
    // took the pid of one that ended between the listing and the descriptor.
    const std::vector<pid_t> again = ChildrenOf(parent);
    std::erase_if(children_, [&again](const Child& c) {
      const bool listed = std::find(again.begin(), again.end(), c.pid) != again.end();
      if (!listed) ::close(c.fd);
      return !listed;
    });
  }
  bool Empty() const { return children_.empty(); }
  size_t Size() const { return children_.size(); }
  pid_t Pid(size_t i) const { return children_[i].pid; }
  int Fd(size_t i) const { return children_[i].fd; }
  // True when child i was still running after what was read of it in /proc.
  bool Running(size_t i) const {
    return !EndsWithin(children_[i].fd, std::chrono::milliseconds(0));
  }

 private:
  void Release() {
    for (const Child& c : children_) ::close(c.fd);
    children_.clear();
  }
  struct Child {
    pid_t pid;
    int fd;
  };
  std::vector<Child> children_;
};

// True when child i of `children` runs `program` and waits in a write to a
// pipe. Its /proc entries are read first and trusted only when it was still
// running afterwards; one that ended meanwhile (its link unreadable, say)
// is not held.
bool HeldInWrite(const HeldChildren& children, size_t i, const fs::path& program) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(children.Pid(i)) + "/exe", ec);
  const bool writing = !ec && exe == program && WritingToPipe(children.Pid(i));
  return writing && children.Running(i);
}

// A pipe of one page that holds nothing more: a write to it waits.
struct FullPipe {
  int read = -1, write = -1;
  FullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read = fds[0];
    write = fds[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096);
  }
  ~FullPipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// Starts `program` with `args`, `out` as standard output, standard error
// into `err`, `env` added to the environment; the stop signals at their
// default, none blocked. Returns the pid, or -1.
pid_t Start(const fs::path& program, const std::vector<std::string>& args, int out,
            const std::string& err, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::ChildIo io;
  io.stdoutFd = out;
  io.stderrPath = err;
  io.defaultStopSignals = true;
  return e2e::Start(argv, io, env);
}

// Waits for the child `pid`, up to `limit`; its wait status, or -1 after
// killing it when it did not end.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  int ws = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &ws, WNOHANG) == pid) return ws;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &ws, 0);
  return -1;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

struct StopCase {
  const char* name;
  const char* options;  // nullptr: in process
  int signal;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedRun : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    // Forty logs: far more lines than the pipe holds.
    fs::create_directories(logs_);
    fs::create_directories(tmp_);
    int n = 0;
    for (int round = 0; round < 7; ++round) {
      for (const auto& e : fs::recursive_directory_iterator(Examples() / "run-reference")) {
        if (e.is_regular_file())
          fs::copy_file(e.path(), logs_ / ("log" + std::to_string(++n) + ".log"));
      }
    }
  }
  // The run's arguments; `options` false: in process.
  std::vector<std::string> Args(bool options = true) const {
    std::vector<std::string> args = {"--output", out_.string()};
    if (options && GetParam().options) args.insert(args.end(), {"--options", GetParam().options});
    args.push_back(logs_.string());
    return args;
  }
  std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp_.string()}}; }

  ZOTTestDir dir_{"vizoduvo-signals"};
  fs::path logs_ = fs::path(dir_.Path()) / "logs";
  fs::path out_ = fs::path(dir_.Path()) / "out";
  fs::path tmp_ = fs::path(dir_.Path()) / "tmp";
};

// The host stopped mid-run: its slaves end, its temporary directory goes,
// the output directory holds the previous run's files exactly, and it says
// so in one line and exits with 128 + the signal. Killed with SIGKILL, it
// can clean nothing, but its slaves still end.
TEST_P(StoppedRun, EndsSlavesAndLeavesThePreviousOutput) {
  const StopCase& c = GetParam();
  // A whole run first, in process (quicker): the files a stopped run must
  // leave as they are.
  {
    const int out = ::open((dir_.Path("first.out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t first = Start(Host(), Args(false), out, dir_.Path("first.err"), Env());
    ::close(out);
    ASSERT_GT(first, 0);
    const int ws = WaitFor(first, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ZOTTestReadFile(dir_.Path("first.err"));
  }
  const std::map<std::string, std::string> before = Snapshot(out_);
  ASSERT_GT(before.size(), 4u);

  FullPipe pipe;
  ASSERT_GE(pipe.write, 0);
  const pid_t host = Start(Host(), Args(), pipe.write, dir_.Path("err"), Env());
  ASSERT_GT(host, 0);
  ::close(pipe.write);
  pipe.write = -1;

  // Held: the host writing to the pipe and, with slaves, some slave too.
  // The slaves are held by process descriptors from the moment they are
  // listed: one may end at any time.
  HeldChildren slaves;
  const fs::path slaveProgram = fs::canonical(Slave());
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  for (bool held = false; !held && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slaves.Take(host);
    held = WritingToPipe(host);
    if (c.options) {
      bool slaveHeld = false;
      for (size_t i = 0; i < slaves.Size() && !slaveHeld; ++i)
        slaveHeld = HeldInWrite(slaves, i, slaveProgram);
      held = held && slaveHeld;
    }
  }
  ASSERT_TRUE(!c.options || !slaves.Empty()) << "no slave was held";

  ASSERT_EQ(::kill(host, c.signal), 0);
  const int ws = WaitFor(host, std::chrono::seconds(20));
  const std::string err = ZOTTestReadFile(dir_.Path("err"));
  for (size_t i = 0; i < slaves.Size(); ++i) {
    EXPECT_TRUE(EndsWithin(slaves.Fd(i), std::chrono::seconds(10))) << "slave " << slaves.Pid(i);
  }
  if (c.signal == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << err;
    return;
  }
  ASSERT_TRUE(WIFEXITED(ws)) << "wait status " << ws << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(ws), 128 + c.signal);
  const char* name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_EQ(LastLine(err), std::string("vizoduvo: stopped by ") + name + "; exit " +
                               std::to_string(128 + c.signal))
      << err;
  EXPECT_EQ(err.find("stopped"), err.rfind("stopped")) << "one line says it:\n" << err;
  EXPECT_TRUE(ZOTTestDirNames(tmp_.string()).empty()) << "the run's temporary directory is left";
  EXPECT_EQ(Snapshot(out_), before) << "the output directory changed";
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         ::testing::Values(StopCase{"InProcessSigint", nullptr, SIGINT},
                                           StopCase{"InProcessSigterm", nullptr, SIGTERM},
                                           StopCase{"InProcessSighup", nullptr, SIGHUP},
                                           StopCase{"SlavesSigint", "OutOfProcess=3", SIGINT},
                                           StopCase{"SlavesSigterm", "OutOfProcess=3", SIGTERM},
                                           StopCase{"SlavesSighup", "OutOfProcess=3", SIGHUP},
                                           StopCase{"SlavesSigkill", "OutOfProcess=3", SIGKILL}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return info.param.name;
                         });

// A slave whose master ended before the slave could ask to follow it does
// not start at all: it finds another parent than the master it was given.
TEST(OrphanSlave, DoesNotStartWithoutItsMaster) {
  ZOTTestDir dir("vizoduvo-orphan");
  ASSERT_FALSE(dir.Path().empty());
  const std::string run = dir.Path("run");
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  const int out = ::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Its parent is this test, not pid 1.
  const pid_t slave =
      Start(Slave(), {run + "/r1.ZOTPLXStream"}, out, dir.Path("err"), {{"ZOT_PARENT_PID", "1"}});
  ::close(out);
  ASSERT_GT(slave, 0);
  const int ws = WaitFor(slave, std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << ws;
  EXPECT_EQ(ZOTTestReadFile(dir.Path("err")),
            "dsc_ZOTOPAMeasure_EXE: the master that started it (pid 1) has ended\n");
  EXPECT_EQ(ZOTTestReadFile(dir.Path("out")), "") << "it started its work";
}

}  // namespace
