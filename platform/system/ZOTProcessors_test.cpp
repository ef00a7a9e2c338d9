// The usable processors under a faked affinity mask and faked control-group
// files: the mask's count, bounded by the tightest quota up the group's
// path, in either hierarchy, wherever it is mounted.
#include "ZOTProcessors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ZOTSysCalls.h"
#include "ZOTTestDir.h"

namespace {

TEST(ZOTProcessors, QuotaTexts) {
  struct Case {
    const char* cpuMax;
    int granted;
  };
  const Case v2[] = {{"max 100000\n", 0},  {"200000 100000\n", 2},  {"150000 100000\n", 2},
                     {"1000 100000\n", 1}, {"100000 100000", 1},    {"", 0},
                     {"garbage\n", 0},     {"100000\n", 0},         {"-1 100000\n", 0},
                     {"100000 0\n", 0},    {"1600000 100000\n", 16}};
  for (const Case& c : v2) EXPECT_EQ(ZOTProcessors::FromCpuMax(c.cpuMax), c.granted) << c.cpuMax;

  struct Cfs {
    const char* quota;
    const char* period;
    int granted;
  };
  const Cfs v1[] = {{"-1\n", "100000\n", 0},    {"250000\n", "100000\n", 3},
                    {"50000\n", "100000\n", 1}, {"x\n", "100000\n", 0},
                    {"100000\n", "\n", 0},      {"400000\n", "200000\n", 2}};
  for (const Cfs& c : v1) {
    EXPECT_EQ(ZOTProcessors::FromCfs(c.quota, c.period), c.granted) << c.quota << "/" << c.period;
  }
}

// The fakes: a mask of the processors in g_cpus, refused (EINVAL) when the
// caller's mask is narrower than g_maskBytes; /proc/self/cgroup and
// /proc/self/mountinfo read from g_proc, when set.
std::vector<int> g_cpus;
size_t g_maskBytes = 0;
std::string g_proc;

int FakeAffinity(pid_t, size_t size, cpu_set_t* mask) {
  if (size < g_maskBytes) {
    errno = EINVAL;
    return -1;
  }
  CPU_ZERO_S(size, mask);
  for (int cpu : g_cpus) CPU_SET_S(cpu, size, mask);
  return 0;
}

int FakeOpen(const char* path, int flags, mode_t mode) {
  if (std::strncmp(path, "/proc/self/", 11) == 0 && !g_proc.empty()) {
    return ::open((g_proc + (path + 5)).c_str(), flags, mode);  // "/self/..."
  }
  return ::open(path, flags, mode);
}

class ProcessorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    g_cpus.clear();
    g_maskBytes = 0;
    g_proc = dir_.Path("proc");
    ASSERT_EQ(mkdir(g_proc.c_str(), 0700), 0);
  }
  void TearDown() override { g_proc.clear(); }

  // Writes `bytes` to `name` under the test's directory, making the folders.
  void Put(const std::string& name, const std::string& bytes) {
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      mkdir(dir_.Path(name.substr(0, at)).c_str(), 0700);
    }
    ASSERT_TRUE(ZOTTestWriteFile(dir_.Path(name), bytes)) << name;
  }
  // A mountinfo line mounting a hierarchy of `type` at `mount` (under the
  // test's directory), showing its group `root` there.
  std::string Mount(const std::string& type, const std::string& mount, const std::string& root,
                    const std::string& superOptions) const {
    return "30 25 0:26 " + root + " " + dir_.Path(mount) + " rw,nosuid shared:4 - " + type +
           " cgroup " + superOptions + "\n";
  }

  ZOTTestDir dir_{"zotprocessors_test"};
  ZOTSysCallOverride<int (*)(pid_t, size_t, cpu_set_t*)> affinity_{
      ZOTSysCallTable.sched_getaffinity, &FakeAffinity};
  ZOTSysCallOverride<int (*)(const char*, int, mode_t)> open_{ZOTSysCallTable.open, &FakeOpen};
};

TEST_F(ProcessorsTest, TheMaskWithoutControlGroups) {
  g_cpus = {0, 1};  // taskset -c 0,1
  EXPECT_EQ(ZOTProcessors::Usable(), 2);
  g_cpus = {3, 7, 11};
  EXPECT_EQ(ZOTProcessors::Usable(), 3);
  // A mask wider than 1024 processors: asked again with a wider one.
  g_cpus = {5, 1500, 4000};
  g_maskBytes = CPU_ALLOC_SIZE(4096);
  EXPECT_EQ(ZOTProcessors::Usable(), 3);
}

TEST_F(ProcessorsTest, TheTightestQuotaOfTheGroupAndItsParents) {
  g_cpus = {0, 1, 2, 3, 4, 5, 6, 7};
  Put("proc/self/cgroup", "0::/a/b\n");
  Put("proc/self/mountinfo",
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + Mount("cgroup2", "cg", "/", "rw,nsdelegate"));
  struct Case {
    const char* top;
    const char* a;
    const char* b;
    int usable;
  };
  const Case cases[] = {
      {"max 100000\n", "max 100000\n", "max 100000\n", 8},  // no quota
      {nullptr, nullptr, "150000 100000\n", 2},             // 1.5 rounded up
      {nullptr, "300000 100000\n", "max 100000\n", 3},      // a parent's quota
      {"100000 100000\n", "300000 100000\n", "max 100000\n", 1},
      {nullptr, "max 100000\n", "1600000 100000\n", 8},  // more than the mask
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.top ? c.top : "-") + " / " + (c.a ? c.a : "-") + " / " + c.b);
    Put("cg/cpu.max", c.top ? c.top : "");
    Put("cg/a/cpu.max", c.a ? c.a : "");
    Put("cg/a/b/cpu.max", c.b);
    EXPECT_EQ(ZOTProcessors::Usable(), c.usable);
  }
}

TEST_F(ProcessorsTest, VersionOneQuotaWhereverItsHierarchyIsMounted) {
  g_cpus = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    const char* group;  // in /proc/self/cgroup
    const char* root;   // the group the mount shows at its top
    const char* files;  // where the quota files are, under the mount
    int usable;
  };
  const Case cases[] = {
      {"the host's view", "/docker/x", "/", "cpu/docker/x", 2},
      {"a container's view", "/docker/x", "/docker/x", "cpu", 2},
      {"a group outside the mount's root", "/other", "/docker/x", "cpu", 2},
      {"no quota files", "/docker/y", "/", "cpu/docker/x", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("proc/self/cgroup",
        std::string("12:memory:/m\n4:cpu,cpuacct:") + c.group + "\n1:name=systemd:/s\n");
    Put("proc/self/mountinfo", Mount("cgroup", "mem", "/", "rw,memory") +
                                   Mount("cgroup", "cpu", c.root, "rw,cpu,cpuacct"));
    Put(std::string(c.files) + "/cpu.cfs_quota_us", "200000\n");
    Put(std::string(c.files) + "/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(ZOTProcessors::Usable(), c.usable);
    // The next case starts without this one's quota files.
    std::remove(dir_.Path(std::string(c.files) + "/cpu.cfs_quota_us").c_str());
  }
}

TEST(ZOTProcessorsReal, AtLeastOneAndNoMoreThanTheMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const int usable = ZOTProcessors::Usable();
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, CPU_COUNT(&mask));
}

}  // namespace
