#include "ZOTAtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ZOTSysCalls.h"
#include "ZOTTestDir.h"

namespace {

std::string Slurp(const std::string& path) { return ZOTTestReadFile(path); }

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Appends pieces of every size class: single characters, short texts, and
// texts larger than the writer's buffer.
std::string AppendMixed(ZOTAtomicFile& file) {
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    const std::string cell = std::to_string(i * 7919);
    file.Append(std::string_view(cell));
    file.Append(',');
    expected += cell + ",";
    if (i % 50000 == 0) {
      const std::string big(3 << 20, static_cast<char>('a' + i % 26));
      file.Append(std::string_view(big));
      expected += big;
    }
  }
  return expected;
}

}  // namespace

TEST(ZOTAtomicFile, WritesEverythingInOrderAndReplacesOnCommit) {
  ZOTTestDir dir;
  const std::string path = dir.Path() + "/table.csv";
  Spit(path, "previous,\n");
  ZOTAtomicFile file;
  ASSERT_EQ(file.Open(ZOTUnicodeString(path)), 0);
  const std::string expected = AppendMixed(file);
  EXPECT_EQ(file.Size(), expected.size());
  EXPECT_EQ(Slurp(path), "previous,\n") << "the target is untouched until the commit";
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(Slurp(path), expected);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"table.csv"}) << "no temporary file left";
}

// Ranges whose writeback a durable file started, through the system-call
// table; the call fails, which must change nothing.
std::vector<std::pair<off_t, off_t>> g_started;
int FailingSyncFileRange(int, off_t offset, off_t n, unsigned) {
  g_started.emplace_back(offset, n);
  errno = EIO;
  return -1;
}

// A durable file hands its bytes to the disk as they are written, each
// written byte once, so that the commit's flush has only the last to wait
// for; a file that is not durable never does.
TEST(ZOTAtomicFile, DurableFileStartsItsWritebackAsItGoes) {
  ZOTTestDir dir;
  auto* real = ZOTSysCallTable.sync_file_range.exchange(&FailingSyncFileRange);
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable);
    g_started.clear();
    const std::string path = dir.Path() + "/table.csv";
    ZOTAtomicFile file;
    ASSERT_EQ(file.Open(ZOTUnicodeString(path), durable), 0);
    const std::string expected = AppendMixed(file);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(Slurp(path), expected);
    if (!durable) {
      EXPECT_TRUE(g_started.empty());
      continue;
    }
    ASSERT_FALSE(g_started.empty()) << expected.size() << " bytes written";
    off_t next = 0;
    for (const auto& [offset, n] : g_started) {
      EXPECT_EQ(offset, next);
      EXPECT_GE(n, off_t{8} << 20);
      next = offset + n;
    }
    EXPECT_LE(next, static_cast<off_t>(expected.size()));
  }
  ZOTSysCallTable.sync_file_range.store(real);
}

TEST(ZOTAtomicFile, EmptyFileAndReuse) {
  ZOTTestDir dir;
  const std::string path = dir.Path() + "/empty.csv";
  ZOTAtomicFile file;
  ASSERT_EQ(file.Open(ZOTUnicodeString(path)), 0);
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(Slurp(path), "");
  EXPECT_LT(file.Commit(), 0) << "a committed file is closed";
  ASSERT_EQ(file.Open(ZOTUnicodeString(path)), 0);
  file.Append(std::string_view("again,\n"));
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(Slurp(path), "again,\n");
}

TEST(ZOTAtomicFile, NotCommittedLeavesNothing) {
  ZOTTestDir dir;
  const std::string path = dir.Path() + "/t.csv";
  Spit(path, "old");
  {
    ZOTAtomicFile file;
    ASSERT_EQ(file.Open(ZOTUnicodeString(path)), 0);
    AppendMixed(file);
  }
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"t.csv"});
}

TEST(ZOTAtomicFile, OpenAndRenameFailures) {
  ZOTTestDir dir;
  ZOTAtomicFile file;
  errno = 0;
  EXPECT_LT(file.Open(ZOTUnicodeString(dir.Path() + "/missing/t.csv")), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(file.Open(ZOTUnicodeString("")), 0);
  // A directory in the way: the rename fails, the directory stays.
  const std::string sub = dir.Path() + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  Spit(sub + "/inner", "x");
  ASSERT_EQ(file.Open(ZOTUnicodeString(sub)), 0);
  file.Append(std::string_view("text"));
  EXPECT_LT(file.Commit(), 0);
  EXPECT_EQ(Slurp(sub + "/inner"), "x");
  unlink((sub + "/inner").c_str());
  rmdir(sub.c_str());
  EXPECT_TRUE(dir.Names().empty()) << "no temporary file left";
}

// A write that fails midway (the file-size limit, as a full disk would):
// the commit reports it with errno, the old file stays, no temporary is left.
void FailedWriteCase() {
  ZOTTestDir dir;
  const std::string path = dir.Path() + "/t.csv";
  Spit(path, "old");
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{1 << 20, 1 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  ZOTAtomicFile file;
  bool ok = file.Open(ZOTUnicodeString(path)) == 0;
  AppendMixed(file);
  errno = 0;
  ok = ok && file.Commit() < 0 && errno == EFBIG;
  ok = ok && Slurp(path) == "old" && dir.Names().size() == 1;
  std::exit(ok ? 0 : 1);
}

TEST(ZOTAtomicFileDeathTest, FailedWriteKeepsTheOldFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FailedWriteCase(), testing::ExitedWithCode(0), "");
}
