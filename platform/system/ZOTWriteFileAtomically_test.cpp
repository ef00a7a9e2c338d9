/*
 * Checks ZOTWriteFileAtomically by its effects on a scratch directory: the return value, errno,
 * the text read back and the names left behind. The result is expected to be 0 when the file was
 * written, 1 when noReplace finds something under the name, and negative on failure. Content comes
 * as a string or from a producer that appends to a ZOTAtomicFile and returns whether to keep it.
 */
#include "ZOTWriteFileAtomically.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ZOTSysFault.h"
#include "ZOTTestDir.h"

namespace {

class WriteFileAtomicallyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
  // lstat reports a symbolic link itself, not its target. The zeroed struct gives mode 0 should
  // the call fail.
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  ZOTTestDir dir_{"zotwrite_test"};
};

TEST_F(WriteFileAtomicallyTest, ReplacesTheWholeFileWithTheUsualOrAGivenMode) {
  const std::string path = dir_.Path("a.csv");
  ASSERT_TRUE(ZOTTestWriteFile(path, "an older and longer text\n"));
  ASSERT_EQ(ZOTWriteFileAtomically(path, "new\n"), 0);
  EXPECT_EQ(ZOTTestReadFile(path), "new\n");
  // The mask is process-wide, so it is pinned for the mode checks and put back below; with 022, a
  // file asked for with 0666 gets 0644.
  const mode_t mask = umask(022);
  const std::string fresh = dir_.Path("fresh.csv");
  EXPECT_EQ(ZOTWriteFileAtomically(fresh, "", {.durable = true}), 0);
  EXPECT_EQ(ModeOf(fresh), 0644u);
  // The file already has 0644, so 0640 here must come from the option and not from the file being
  // replaced.
  EXPECT_EQ(ZOTWriteFileAtomically(fresh, "x", {.mode = 0640}), 0);
  EXPECT_EQ(ModeOf(fresh), 0640u);
  umask(mask);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.csv", "fresh.csv"}));
}

TEST_F(WriteFileAtomicallyTest, FillIsCalledOnceEvenWithoutAFileAndMayGiveUp) {
  const std::string path = dir_.Path("a.csv");
  ASSERT_TRUE(ZOTTestWriteFile(path, "previous\n"));
  int calls = 0;
  // Gives up halfway, after more than a buffer of bytes reached the file.
  auto givingUp = [&calls](ZOTAtomicFile& file) {
    ++calls;
    file.Append(std::string(3 << 20, 'x'));
    return false;
  };
  errno = 0;
  EXPECT_LT(ZOTWriteFileAtomically(path, givingUp), 0);
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ZOTTestReadFile(path), "previous\n");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"a.csv"}) << "no temporary name left";

  // A producer that gives up after a failed write fails for the write's reason.
  {
    // The producer still returns false, which alone gives ECANCELED as above; the injected write
    // error has to take precedence.
    ZOTSysFault full(ZOTSysFault::Write, {.pathPart = path, .error = ENOSPC});
    EXPECT_LT(ZOTWriteFileAtomically(path, givingUp), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(full.Hits(), 1);
  }
  EXPECT_EQ(ZOTTestReadFile(path), "previous\n");

  // No temporary file: the producer still runs, and the reason is the open's.
  for (bool gives : {true, false}) {
    calls = 0;
    errno = 0;
    // The directory is not there, so the open fails with ENOENT; neither true nor false from the
    // producer may change that result.
    EXPECT_LT(ZOTWriteFileAtomically(dir_.Path("missing/b.csv"),
                                     [&](ZOTAtomicFile& file) {
                                       ++calls;
                                       file.Append(std::string(3 << 20, 'y'));
                                       return gives;
                                     }),
              0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(WriteFileAtomicallyTest, NoReplaceNeverReplacesNorFollows) {
  const std::string path = dir_.Path("copy");
  EXPECT_EQ(ZOTWriteFileAtomically(path, "first", {.noReplace = true, .tempStem = ".t."}), 0);
  EXPECT_EQ(ZOTWriteFileAtomically(path, "second", {.noReplace = true, .tempStem = ".t."}), 1);
  EXPECT_EQ(ZOTTestReadFile(path), "first");
  // A symbolic link, even a dangling one, or a directory is something there.
  const std::string target = dir_.Path("target");
  // Nothing was created at target, so a write through the link would make it appear.
  ASSERT_EQ(symlink(target.c_str(), dir_.Path("link").c_str()), 0);
  EXPECT_EQ(ZOTWriteFileAtomically(dir_.Path("link"), "z", {.noReplace = true}), 1);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
  ASSERT_EQ(mkdir(dir_.Path("d").c_str(), 0700), 0);
  EXPECT_EQ(ZOTWriteFileAtomically(dir_.Path("d"), "z", {.noReplace = true}), 1);
  // Without hard links, a rename that never replaces does the same.
  {
    ZOTSysFault noLinks(ZOTSysFault::Link, {.count = -1, .error = EPERM});
    EXPECT_EQ(ZOTWriteFileAtomically(path, "third", {.noReplace = true}), 1);
    EXPECT_EQ(ZOTWriteFileAtomically(dir_.Path("other"), "fourth", {.noReplace = true}), 0);
    // Two hits show that both calls tried a hard link first and got their results, 1 and 0, from
    // the other way.
    EXPECT_EQ(noLinks.Hits(), 2);
  }
  EXPECT_EQ(ZOTTestReadFile(path), "first");
  EXPECT_EQ(ZOTTestReadFile(dir_.Path("other")), "fourth");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"copy", "d", "link", "other"}));
}

TEST_F(WriteFileAtomicallyTest, AppendFromCopiesTheRestOfAnOpenFile) {
  std::string text;
  for (int i = 0; text.size() < (3u << 20); ++i) text += std::to_string(i) + "\n";
  const std::string from = dir_.Path("from");
  ASSERT_TRUE(ZOTTestWriteFile(from, text));
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_EQ(lseek(in, 10, SEEK_SET), 10);
  const std::string to = dir_.Path("to");
  EXPECT_EQ(ZOTWriteFileAtomically(to,
                                   [in](ZOTAtomicFile& file) {
                                     file.Append("head,");
                                     // Size counts the five bytes of the head too, so more than 5
                                     // means that copied bytes are included.
                                     return file.AppendFrom(in) == 0 && file.Size() > 5;
                                   }),
            0);
  close(in);
  EXPECT_EQ(ZOTTestReadFile(to), "head," + text.substr(10));
  // A file whose size the kernel does not tell is read to its end.
  const int proc = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  EXPECT_EQ(ZOTWriteFileAtomically(
                to, [proc](ZOTAtomicFile& file) { return file.AppendFrom(proc) == 0; }),
            0);
  close(proc);
  EXPECT_EQ(ZOTTestReadFile(to).rfind("Name:", 0), 0u);
}

}  // namespace
