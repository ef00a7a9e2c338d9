/*
 * Exercises the file functions against real files in a temporary directory: line reading, writing,
 * copying, comparing, file information and path splitting. The fixture supplies the directory,
 * helpers that write and slurp whole files, and a reader loop that the line tests share. Files are
 * opened to a number, used through it and closed by it, and several tests go on to check what a
 * number does after closing. Failures are checked through return codes, errno and what is left on
 * disk.
 */
#include "ZOTFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "ZOTTestDir.h"

namespace {

// A fresh directory under TMPDIR (or /tmp) for one test, removed at the end.
class FileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty dir_, Path("a") would
  // name "/a" in the root directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = Path(name);
    EXPECT_TRUE(ZOTTestWriteFile(p, bytes)) << p;
    return p;
  }
  // A failed read is recorded but does not stop the test; the caller then compares against an
  // empty string.
  static std::string Slurp(const std::string& p) {
    std::string out;
    EXPECT_EQ(ZOTReadWholeFile(p, out), 0) << p;
    return out;
  }
  // Runs the reader loop of the log reader: read; stop when the read failed or
  // the end is reported; else keep the piece.
  static std::vector<std::string> ReadLoop(const std::string& path, int size = 4096) {
    std::vector<std::string> lines;
    int fn = -1;
    EXPECT_EQ(ZOTFOpen(path, "r", fn), 0);
    std::vector<char> buf(static_cast<size_t>(size));
    for (;;) {
      if (ZOTFGets(buf.data(), size, fn) != 0) break;
      // ZOTFEof returns 0 at the end and 1 before it, the reverse of feof().
      if (ZOTFEof(fn) == 0) break;
      // The piece is taken as a C string, so bytes after an embedded NUL are lost here.
      lines.emplace_back(buf.data());
    }
    EXPECT_EQ(ZOTFEof(fn), 0);
    EXPECT_EQ(ZOTFClose(fn), 0);
    return lines;
  }
  // Must stay declared before dir_, which is initialised from it.
  ZOTTestDir tmp_{"zotfile_test"};
  const std::string dir_ = tmp_.Path();
};

TEST_F(FileTest, ReaderLoopSeesEveryLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string longLine(5000, 'x');
  // The loop's 4096-byte buffer leaves room for 4095 bytes and the NUL. The 5000-byte line
  // therefore arrives as 4095 bytes, then 905 and its line feed. A line of exactly 4095 bytes
  // leaves its line feed to come as a piece of its own.
  const std::vector<Case> cases = {
      {"final_lf", "a,1,\nb,2,\n", {"a,1,\n", "b,2,\n"}},
      {"no_final_lf", "a,1,\nb,2,", {"a,1,\n", "b,2,"}},
      {"empty", "", {}},
      {"only_lf", "\n", {"\n"}},
      {"crlf", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"empty_lines", "\n\nx", {"\n", "\n", "x"}},
      {"long_line",
       longLine + "\nend",
       {std::string(4095, 'x'), std::string(905, 'x') + "\n", "end"}},
      {"exactly_4095", std::string(4095, 'y') + "\n", {std::string(4095, 'y'), "\n"}},
      {"nul_inside", std::string("a\0b\n", 4), {"a"}},
  };
  for (const Case& c : cases) {
    std::string p = Write(c.name, c.bytes);
    EXPECT_EQ(ReadLoop(p), c.lines) << c.name;
  }
}

TEST_F(FileTest, LinesCrossingTheReadBufferAreWhole) {
  // Many lines of varying length, well past the reader's internal buffer.
  std::string bytes;
  std::vector<std::string> expected;
  // This makes about 2.2 MB, so the 256 KiB read buffer is refilled several times. The varying
  // lengths make refills fall inside lines, where the unread rest has to be moved to the front
  // first.
  for (int i = 0; i < 40000; ++i) {
    std::string line = std::to_string(i) + "," + std::string(static_cast<size_t>(i % 97), 'k');
    bytes += line + "\n";
    expected.push_back(line + "\n");
  }
  bytes += "tail";
  expected.push_back("tail");
  EXPECT_EQ(ReadLoop(Write("big", bytes)), expected);
}

TEST_F(FileTest, SmallBufferGivesPiecesAndEofOnlyAfterEmptyRead) {
  std::string p = Write("s", "abcdef");
  int fn = -1;
  ASSERT_EQ(ZOTFOpen(p, "r", fn), 0);
  // Room for three bytes and the NUL, so "abcdef" comes as two pieces.
  char buf[4];
  ASSERT_EQ(ZOTFGets(buf, 4, fn), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_NE(ZOTFEof(fn), 0);
  ASSERT_EQ(ZOTFGets(buf, 4, fn), 0);
  EXPECT_STREQ(buf, "def");
  EXPECT_NE(ZOTFEof(fn), 0) << "the last piece must still be processed";
  // Only this read, which finds nothing left, marks the end. Had the mark been set along with
  // "def", the reader loop would have dropped that piece.
  EXPECT_NE(ZOTFGets(buf, 4, fn), 0);
  EXPECT_EQ(ZOTFEof(fn), 0);
  EXPECT_NE(ZOTFGets(buf, 4, fn), 0) << "stays at the end";
  EXPECT_EQ(ZOTFFlush(fn), 0);
  EXPECT_EQ(ZOTFClose(fn), 0);
}

// A read that fails ends the reading as the end of the file does, but
// ZOTFError tells them apart. /proc/self/mem fails its first read (EIO:
// nothing is mapped at offset 0), for root too.
TEST_F(FileTest, ReadErrorIsNotTheEndOfTheFile) {
  int fn = -1;
  ASSERT_EQ(ZOTFOpen(ZOTUnicodeString("/proc/self/mem"), "r", fn), 0);
  char buf[64];
  EXPECT_NE(ZOTFGets(buf, sizeof buf, fn), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ZOTFEof(fn), 0);
  EXPECT_EQ(ZOTFError(fn), EIO);
  EXPECT_EQ(ZOTFClose(fn), 0);

  ASSERT_EQ(ZOTFOpen(Write("ok", "a\n"), "r", fn), 0);
  // Reads on until a call fails, since the end is not marked before that.
  while (ZOTFGets(buf, sizeof buf, fn) == 0) {
  }
  EXPECT_EQ(ZOTFEof(fn), 0);
  EXPECT_EQ(ZOTFError(fn), 0) << "the end of the file is no error";
  EXPECT_EQ(ZOTFClose(fn), 0);
  // After closing, the number names no open file, so the answer is EBADF and not the earlier 0.
  EXPECT_EQ(ZOTFError(fn), EBADF);
}

TEST_F(FileTest, BadNumbersAndModesFail) {
  char buf[16];
  EXPECT_NE(ZOTFGets(buf, sizeof buf, 0), 0);
  EXPECT_NE(ZOTFGets(buf, sizeof buf, -3), 0);
  // Numbers run from 1 to 4096; anything outside is refused before the table is indexed.
  EXPECT_NE(ZOTFGets(buf, sizeof buf, 1 << 30), 0);
  EXPECT_EQ(ZOTFEof(12345), 0);
  EXPECT_LT(ZOTFClose(12345), 0);
  EXPECT_LT(ZOTFWrite("x", 1, 12345), 0);
  int fn = -1;
  EXPECT_LT(ZOTFOpen(Path("missing"), "r", fn), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(ZOTFOpen(Path("m"), "q", fn), 0);
  EXPECT_LT(ZOTFOpen(Path("m"), nullptr, fn), 0);
  // The system lets a directory be opened for reading, so ZOTFOpen has to check the type
  // afterwards and close it again.
  EXPECT_LT(ZOTFOpen(dir_, "r", fn), 0) << "a directory is not a readable file";
  // A file opened for reading cannot be written, nor one opened for writing read.
  std::string p = Write("ro", "data\n");
  ASSERT_EQ(ZOTFOpen(p, "r", fn), 0);
  EXPECT_LT(ZOTFWrite("x", 1, fn), 0);
  EXPECT_EQ(ZOTFClose(fn), 0);
  EXPECT_LT(ZOTFClose(fn), 0) << "closed twice";
  ASSERT_EQ(ZOTFOpen(Path("wo"), "w", fn), 0);
  EXPECT_NE(ZOTFGets(buf, sizeof buf, fn), 0);
  EXPECT_EQ(ZOTFClose(fn), 0);
}

TEST_F(FileTest, WriteModes) {
  std::string p = Write("w", "old content that is longer\n");
  int fn = -1;
  ASSERT_EQ(ZOTFOpen(p, "w+", fn), 0);
  ASSERT_EQ(ZOTFWrite("new,\n", 5, fn), 0);
  // A null pointer is accepted only together with a length of 0.
  ASSERT_EQ(ZOTFWrite(nullptr, 0, fn), 0);
  EXPECT_EQ(ZOTFFlush(fn), 0);
  EXPECT_EQ(ZOTFClose(fn), 0);
  EXPECT_EQ(Slurp(p), "new,\n") << "w+ empties an existing file";
  ASSERT_EQ(ZOTFOpen(p, "a", fn), 0);
  ASSERT_EQ(ZOTFWrite("more\n", 5, fn), 0);
  EXPECT_EQ(ZOTFClose(fn), 0);
  EXPECT_EQ(Slurp(p), "new,\nmore\n");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // The descriptor is not inherited by started programs.
  ASSERT_EQ(ZOTFOpen(p, "r", fn), 0);
  bool cloexecSeen = false;
  // A file number is not a descriptor, so the descriptor is found by comparing device and inode.
  // The search starts after the three standard streams.
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat fst;
    if (fstat(fd, &fst) == 0 && fst.st_ino == st.st_ino && fst.st_dev == st.st_dev)
      cloexecSeen = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  EXPECT_TRUE(cloexecSeen);
  EXPECT_EQ(ZOTFClose(fn), 0);
}

TEST_F(FileTest, ManyFilesOpenAtOnce) {
  constexpr int kFiles = 300;
  std::vector<int> numbers;
  for (int i = 0; i < kFiles; ++i) {
    std::string p = Write("f" + std::to_string(i), "line " + std::to_string(i) + "\nend");
    int fn = -1;
    ASSERT_EQ(ZOTFOpen(p, "r", fn), 0) << i;
    numbers.push_back(fn);
  }
  // All 300 files are still open, so no two may share a number.
  for (int i = 0; i < kFiles; ++i)
    for (int j = i + 1; j < kFiles; ++j) ASSERT_NE(numbers[i], numbers[j]);
  // Interleaved reads keep each file's position apart.
  char buf[64];
  // Reading in the reverse order of opening would expose a position or buffer shared between
  // files.
  for (int i = kFiles - 1; i >= 0; --i) {
    ASSERT_EQ(ZOTFGets(buf, sizeof buf, numbers[i]), 0);
    EXPECT_EQ(std::string(buf), "line " + std::to_string(i) + "\n");
  }
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(ZOTFGets(buf, sizeof buf, numbers[i]), 0);
    EXPECT_STREQ(buf, "end");
    EXPECT_EQ(ZOTFClose(numbers[i]), 0);
  }
}

TEST_F(FileTest, ThreadsOpenReadAndCloseTogether) {
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i)
    paths.push_back(Write("t" + std::to_string(i), std::string(1000, 'a' + i) + "\nlast"));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    // Each thread reads only its own file, filled with its own letter. Slots pass between threads
    // over the 200 rounds, so bytes left over from another file would show as a wrong letter or a
    // wrong last line.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        int fn = -1;
        if (ZOTFOpen(paths[t], "r", fn) != 0) {
          ++bad;
          // Nothing was opened, so there is nothing to read or close.
          continue;
        }
        char buf[4096];
        if (ZOTFGets(buf, sizeof buf, fn) != 0 || buf[0] != 'a' + t || ZOTFEof(fn) == 0) ++bad;
        if (ZOTFGets(buf, sizeof buf, fn) != 0 || std::string(buf) != "last") ++bad;
        if (ZOTFClose(fn) != 0) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(FileTest, CopyNoReplaceLeavesWhateverIsThere) {
  std::string src = Write("src.log", "payload\n");
  Write("existing", "keep me\n");
  ASSERT_EQ(mkdir(Path("adir").c_str(), 0755), 0);
  ASSERT_EQ(symlink(Path("existing").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);

  EXPECT_EQ(ZOTFCopy(src, Path("new.log"), 1), 0);
  EXPECT_EQ(Slurp(Path("new.log")), "payload\n");
  // A taken name gives 1, apart from the negative codes for real failures.
  EXPECT_EQ(ZOTFCopy(src, Path("existing"), 1), 1);
  EXPECT_EQ(Slurp(Path("existing")), "keep me\n");
  EXPECT_EQ(ZOTFCopy(src, Path("adir"), 1), 1);
  EXPECT_TRUE(ZOTIsDirectory(Path("adir")));
  EXPECT_EQ(ZOTFCopy(src, Path("link"), 1), 1);
  EXPECT_EQ(Slurp(Path("existing")), "keep me\n") << "the link is not followed";
  // A check that followed the link would find nothing and call the name free, yet the link itself
  // occupies it.
  EXPECT_EQ(ZOTFCopy(src, Path("dangling"), 1), 1);
  struct stat st;
  EXPECT_NE(stat(Path("nowhere").c_str(), &st), 0) << "the dangling link is not followed";
  ASSERT_EQ(lstat(Path("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  EXPECT_LT(ZOTFCopy(Path("absent"), Path("x"), 1), 0);
  EXPECT_LT(ZOTFCopy(Path("adir"), Path("y"), 1), 0) << "a directory is not copied";
  EXPECT_LT(ZOTFCopy(src, Path("nodir/z"), 1), 0);
  // The failed copies above must not leave a destination, not even an empty one.
  EXPECT_NE(ZOTFileAccess(Path("x"), 0), 0);
  EXPECT_NE(ZOTFileAccess(Path("y"), 0), 0);

  // Without noReplace an existing file is replaced.
  EXPECT_EQ(ZOTFCopy(src, Path("existing"), 0), 0);
  EXPECT_EQ(Slurp(Path("existing")), "payload\n");

  // No temporary name is left behind, whatever the outcome.
  std::string cmd = "ls -A '" + dir_ + "' | grep -c zotcopy > /dev/null";
  // grep exits with a nonzero status when it finds no match, so nonzero means that no temporary
  // name is left.
  EXPECT_NE(system(cmd.c_str()), 0);
}

TEST_F(FileTest, CopyIsWhole) {
  std::string bytes;
  // The pattern repeats every 251 bytes, which does not line up with power-of-two blocks, so a
  // block that is lost or misplaced changes the content.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 31 % 251);
  std::string src = Write("bin", bytes);
  ASSERT_EQ(ZOTFCopy(src, Path("bin.copy"), 1), 0);
  EXPECT_EQ(Slurp(Path("bin.copy")), bytes);
  // With no bytes to move, the copy must still create the destination.
  std::string empty = Write("empty", "");
  ASSERT_EQ(ZOTFCopy(empty, Path("empty.copy"), 1), 0);
  EXPECT_EQ(Slurp(Path("empty.copy")), "");
}

// A file whose size the kernel reports as 0 (proc) is still copied whole:
// the in-kernel copy gives way to reading.
TEST_F(FileTest, CopyOfAFileOfUnknownSizeIsWhole) {
  ASSERT_EQ(ZOTFCopy(ZOTUnicodeString("/proc/self/cmdline"), Path("cmdline"), 1), 0);
  EXPECT_FALSE(Slurp(Path("cmdline")).empty());
}

// A failed copy says why through errno, and leaves nothing behind.
TEST_F(FileTest, CopyFailuresTellWhy) {
  std::string src = Write("src", std::string(4096, 'x'));
  // A name of 300 characters is over the usual limit of 255. The errno must survive the closing of
  // the source.
  EXPECT_LT(ZOTFCopy(src, Path(std::string(300, 'n')), 1), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // This opens and passes as a regular file, and fails only when it is read.
  EXPECT_LT(ZOTFCopy(ZOTUnicodeString("/proc/self/mem"), Path("mem"), 1), 0);
  EXPECT_EQ(errno, EIO);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_LT(ZOTFCopy(Path("fifo"), Path("f"), 1), 0) << "a FIFO is refused, not waited on";

  // Above the file-size limit (with SIGXFSZ ignored, as the programs do).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit is set in a child process because it would otherwise stay in force for the tests
  // that follow.
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // 1024 bytes is below the 4096 of the source, so the copy has to fail partway with EFBIG.
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    const long rc = ZOTFCopy(src, Path("big"), 1);
    // The child reports through its exit status alone; _exit keeps it from running the test
    // program's own exit handlers.
    _exit(rc < 0 && errno == EFBIG && ZOTFileAccess(Path("big"), 0) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::string cmd = "ls -A '" + dir_ + "' | grep -c zotcopy > /dev/null";
  EXPECT_NE(system(cmd.c_str()), 0);
}

TEST_F(FileTest, SameContent) {
  std::string a = Write("a", "same bytes\n");
  std::string b = Write("b", "same bytes\n");
  // Same length as a, so only comparing the bytes can tell them apart; d already differs in size.
  std::string c = Write("c", "same bytez\n");
  std::string d = Write("d", "same bytes\nmore");
  EXPECT_EQ(ZOTFSameContent(a, b), 1);
  EXPECT_EQ(ZOTFSameContent(a, c), 0);
  EXPECT_EQ(ZOTFSameContent(a, d), 0);
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  // A directory can be opened but is not a regular file, so the answer is "not the same" and not
  // an error.
  EXPECT_EQ(ZOTFSameContent(a, Path("dir")), 0);
  EXPECT_LT(ZOTFSameContent(a, Path("absent")), 0);
}

TEST_F(FileTest, FileInfoSizeAndTimes) {
  std::string p = Path("sparse");
  int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const int64_t size = (int64_t{5} << 30) + 7;  // above 4 GiB, not a multiple of a block
  // Extending the file this way writes no data. A size cut to 32 bits would come out as 1 GiB + 7
  // and fail the comparison.
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  ZOTFileInfo info;
  ASSERT_EQ(ZOTGetFileInfo(p, info), 0);
  EXPECT_EQ(info.size, size);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(info.modified, st.st_mtime);
  // Where no birth time is available, the time of the last status change stands in for it.
  if (!info.createdIsBirth) {
    EXPECT_EQ(info.created, st.st_ctime);
  }
  EXPECT_GT(info.created, 0);
  EXPECT_LE(info.created, info.modified + 1);

  ZOTFileInfo none;
  EXPECT_LT(ZOTGetFileInfo(Path("absent"), none), 0);
  EXPECT_LT(ZOTGetFileInfo("", none), 0);
  // Symbolic links are followed.
  ASSERT_EQ(symlink(p.c_str(), Path("l").c_str()), 0);
  ZOTFileInfo viaLink;
  ASSERT_EQ(ZOTGetFileInfo(Path("l"), viaLink), 0);
  // The link's own size would be the length of its target path.
  EXPECT_EQ(viaLink.size, size);
}

TEST_F(FileTest, AccessDirectoriesAndSplit) {
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  // Mode 0 asks whether the name itself exists, without following a link, so a dangling link
  // counts as present.
  EXPECT_EQ(ZOTFileAccess(Path("dangling"), 0), 0);
  EXPECT_EQ(_ZOTFileAccess(Path("dangling"), 0, 0), 0);
  EXPECT_EQ(ZOTFileAccess(Path("nowhere"), 0), -1);
  EXPECT_EQ(ZOTFileAccess("", 0), -1);

  EXPECT_EQ(_ZOTCreateDirectory(Path("d")), 0);
  EXPECT_TRUE(ZOTIsDirectory(Path("d")));
  EXPECT_LT(_ZOTCreateDirectory(Path("d")), 0) << "exists already";
  // Only the last level is created, so a missing parent is a failure.
  EXPECT_LT(_ZOTCreateDirectory(Path("x/y")), 0);
  EXPECT_FALSE(ZOTIsDirectory(Path("nowhere")));
  EXPECT_FALSE(ZOTIsDirectory(Write("file", "")));

  struct Case {
    const char* path;
    long rc;
    const char* dir;
    const char* name;
  };
  // The split is at the last slash: "/c.log" keeps "/" as its directory, and "a//b" keeps the
  // first slash in "a/". A path that ends in a slash has no file name and is refused.
  const Case cases[] = {
      {"/a/b/c.log", 0, "/a/b", "c.log"},
      {"c.log", 0, "", "c.log"},
      {"/c.log", 0, "/", "c.log"},
      {"a/b/", -1, "", ""},
      {"", -1, "", ""},
      {"a//b", 0, "a/", "b"},
  };
  for (const Case& c : cases) {
    ZOTUnicodeString path(c.path), dir, name;
    long rc = ZOTSplitPathEx(&path, dir, name);
    EXPECT_EQ(rc < 0 ? -1 : 0, c.rc) << c.path;
    // The outputs are compared only on success; after a failure the table's empty strings are not
    // checked.
    if (rc == 0) {
      EXPECT_EQ(dir.Str(), c.dir) << c.path;
      EXPECT_EQ(name.Str(), c.name) << c.path;
    }
  }
  ZOTUnicodeString d, n;
  EXPECT_LT(ZOTSplitPathEx(nullptr, d, n), 0);
}

TEST_F(FileTest, ReadWholeFile) {
  std::string bytes(300000, '\0');
  // The cast wraps, so every byte value occurs, NUL included. At 300000 bytes the file also needs
  // more than one 65536-byte chunk.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  EXPECT_EQ(Slurp(Write("whole", bytes)), bytes);
  // Starts filled to show that a failed read empties the output instead of leaving old content.
  std::string out = "stale";
  EXPECT_LT(ZOTReadWholeFile(Path("absent"), out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_LT(ZOTReadWholeFile(dir_, out), 0);
}

}  // namespace
