// Faults made through the system-call table: failed, interrupted and short
// reads and writes, refused copies, failed closes and renames, against the
// file layer's promises (nothing lost, nothing half-written under the final
// name, no descriptor left open, the reason kept in errno).
#include "ZOTSysCalls.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZOTAtomicFile.h"
#include "ZOTFile.h"
#include "ZOTSysFault.h"
#include "ZOTTestDir.h"

namespace {

// Runs the file layer on real files while chosen system calls fail, stop short or are interrupted.
// A test writes its input, sets a ZOTSysFault or ZOTSysCallOverride that lasts as long as its
// scope, runs one operation, then checks the result, errno, the bytes and the names left in the
// directory. Hits() shows that the fault really struck, since a case whose fault never happened
// would prove nothing. The fixture counts the entries of /proc/self/fd before and after each test,
// so a leak on any error path fails the test that caused it.
int OpenDescriptors() { return static_cast<int>(ZOTTestDirNames("/proc/self/fd").size()); }

class SysFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    // Counted once the directory exists, so that only what the test body opens can change the
    // number.
    descriptors_ = OpenDescriptors();
  }
  // Runs after the test body's locals are destroyed, so files and faults held there have already
  // let go of their descriptors.
  void TearDown() override {
    EXPECT_EQ(OpenDescriptors(), descriptors_) << "a descriptor was left open";
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Spit(const std::string& name, const std::string& bytes) const {
    const std::string p = Path(name);
    EXPECT_TRUE(ZOTTestWriteFile(p, bytes)) << p;
    return p;
  }
  static std::string Slurp(const std::string& p) {
    std::string out;
    FILE* f = fopen(p.c_str(), "rb");
    // A marker rather than an empty string, so that a missing file is not taken for an empty one.
    if (!f) return "<missing>";
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  std::vector<std::string> DirNames() const { return ZOTTestDirNames(dir_); }

  ZOTTestDir tmp_{"zotsys_test"};
  // Built from tmp_, so it must stay declared after it: members are initialized in declaration
  // order.
  const std::string dir_ = tmp_.Path();
  int descriptors_ = 0;
};

// Lines of varied length over several read buffers (256 KiB each).
std::string ManyLines() {
  std::string text;
  // Stops at the first line that reaches 1,060,921 bytes. With 256 KiB buffers that is four full
  // reads (1,048,576 bytes) and a fifth of about 12 KB, which is why a fault at read 5 strikes the
  // last data. Changing the size moves that case.
  for (int i = 0; text.size() < (1u << 20) + 12345; ++i) {
    text += "line " + std::to_string(i) + "," + std::string(static_cast<size_t>(i % 97), 'x');
    text += '\n';
  }
  return text;
}

// The reading loop of the log reader: stop when a read fails or the end is
// reported, else keep the line.
std::string ReadAllLines(const std::string& path, int& error) {
  std::string got;
  int fn = -1;
  EXPECT_EQ(ZOTFOpen(path, "r", fn), 0);
  // Far wider than the longest line of ManyLines (under 120 bytes), so each call takes a whole
  // line.
  char buf[4096];
  while (ZOTFGets(buf, sizeof buf, fn) == 0 && ZOTFEof(fn) != 0) got += buf;
  // Asked before the close, while the file number still stands for this file; it tells a failed
  // read from a plain end.
  error = ZOTFError(fn);
  EXPECT_EQ(ZOTFClose(fn), 0);
  return got;
}

// In the plans, first is the number of the matching call where the fault starts and count is how
// many calls it strikes, -1 for no limit. An error of 0 makes the call move fewer bytes instead of
// failing.
struct ReadCase {
  const char* name;
  ZOTSysFault::Plan plan;
  bool whole;  // every line read and no error
};

// Interrupted and short reads must be invisible to the caller, while EIO must end the reading with
// the error kept. The same text is read in all cases, so only the fault differs.
TEST_F(SysFaultTest, LineReaderRetriesInterruptedAndShortReadsAndStopsAtAFailure) {
  const std::string text = ManyLines();
  const std::string path = Spit("a.log", text);
  const ReadCase cases[] = {
      {"interrupted reads", {.pathPart = "a.log", .first = 1, .count = 3, .error = EINTR}, true},
      {"every read short", {.pathPart = "a.log", .first = 1, .count = -1, .error = 0}, true},
      {"a short read mid-file", {.pathPart = "a.log", .first = 3, .count = 1, .error = 0}, true},
      {"EIO at the first read", {.pathPart = "a.log", .first = 1, .error = EIO}, false},
      {"EIO mid-file", {.pathPart = "a.log", .first = 3, .error = EIO}, false},
      {"EIO at the last read", {.pathPart = "a.log", .first = 5, .error = EIO}, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int expectedError = c.plan.error;
    ZOTSysFault fault(ZOTSysFault::Read, c.plan);
    int error = -1;
    const std::string got = ReadAllLines(path, error);
    // Guards against a case that passes only because its plan matched no call.
    EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
    if (c.whole) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(got, text);
    } else {
      EXPECT_EQ(error, expectedError);
      // Strictly shorter: a failure at the last read must still cost the lines that it would have
      // brought.
      EXPECT_LT(got.size(), text.size());
      // What was delivered is whole lines of the file, in order.
      EXPECT_EQ(got, text.substr(0, got.size()));
      // Empty is right when the very first read fails. Otherwise a cut line must not be handed out
      // as if it were complete.
      EXPECT_TRUE(got.empty() || got.back() == '\n');
    }
  }
}

// Unlike the line reader, the whole-file read is all or nothing: it gives either the full text or
// an error with an empty result.
TEST_F(SysFaultTest, WholeFileReadRetriesAndReportsFailure) {
  const std::string text = ManyLines();
  const std::string path = Spit("w.bin", text);
  {
    ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = "w.bin", .count = -1, .error = 0});
    std::string out;
    EXPECT_EQ(ZOTReadWholeFile(path, out), 0);
    EXPECT_EQ(out, text);
  }
  {
    ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = "w.bin", .count = 2, .error = EINTR});
    std::string out;
    EXPECT_EQ(ZOTReadWholeFile(path, out), 0);
    EXPECT_EQ(out, text);
  }
  {
    ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = "w.bin", .first = 4, .error = EIO});
    std::string out;
    EXPECT_LT(ZOTReadWholeFile(path, out), 0);
    // Three reads went through before the fault, yet their bytes must not reach the caller as if
    // they were the file.
    EXPECT_TRUE(out.empty());
  }
}

// The plans here name no file; the test fills in pathPart, so that faults strike the output alone.
struct OutputCase {
  const char* name;
  ZOTSysFault::Call call;
  ZOTSysFault::Plan plan;
  int error;  // errno of the failed commit, 0 when the commit must succeed
};

// Over a megabyte in pieces of all sizes: several writes of the buffer, and
// one written directly.
std::string AppendTable(ZOTAtomicFile& file) {
  std::string expected;
  for (int i = 0; i < 150000; ++i) {
    // The largest product, 149999 * 7919 = 1,187,842,081, still fits in an int; many more rows or
    // a larger factor would overflow it.
    const std::string cell = std::to_string(i * 7919) + ",";
    file.Append(std::string_view(cell));
    expected += cell;
    // One piece of 700,000 bytes in the middle of the small ones checks that bytes already
    // buffered go out before it and keep their order.
    if (i == 70000) {
      const std::string big(700000, 'b');
      file.Append(std::string_view(big));
      expected += big;
    }
  }
  return expected;
}

// Commit must either put the complete new file in place or leave the old one untouched. Each step
// on the way is failed in turn: opening, writing, flushing, closing and renaming.
TEST_F(SysFaultTest, AtomicFileFailuresKeepThePreviousFileAndLeaveNoTemporary) {
  const OutputCase cases[] = {
      {"disk full at the first write", ZOTSysFault::Write, {.error = ENOSPC}, ENOSPC},
      {"disk full later", ZOTSysFault::Write, {.first = 2, .error = ENOSPC}, ENOSPC},
      {"EIO on write", ZOTSysFault::Write, {.first = 2, .error = EIO}, EIO},
      {"every write short", ZOTSysFault::Write, {.count = -1, .error = 0}, 0},
      {"interrupted writes", ZOTSysFault::Write, {.count = 3, .error = EINTR}, 0},
      {"fsync fails", ZOTSysFault::Fsync, {.error = EIO}, EIO},
      {"fsync finds the disk full", ZOTSysFault::Fsync, {.error = ENOSPC}, ENOSPC},
      {"close fails", ZOTSysFault::Close, {.error = EIO}, EIO},
      {"rename fails", ZOTSysFault::Rename, {.error = EIO}, EIO},
      {"rename across devices", ZOTSysFault::Rename, {.error = EXDEV}, EXDEV},
      {"temporary not made", ZOTSysFault::Open, {.error = ENOSPC}, ENOSPC},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the cases that succeed replace it, and before the fault
    // is set.
    const std::string path = Spit("t.csv", "previous,\n");
    ZOTSysFault::Plan plan = c.plan;
    plan.pathPart = "t.csv";
    ZOTSysFault fault(c.call, plan);
    ZOTAtomicFile file;
    errno = 0;
    long rc = file.Open(ZOTUnicodeString(path), /*durable=*/true);
    std::string expected;
    // When the temporary cannot be made, Open itself fails; its errno is kept and there is nothing
    // to append or commit.
    if (rc == 0) {
      expected = AppendTable(file);
      // A write fault can strike during the appends, long before Commit. Clearing errno here
      // proves that the file object remembers the first reason and that Commit puts it back.
      errno = 0;
      rc = file.Commit();
    }
    // Saved at once, since the checks and file reads below may change errno.
    const int error = errno;
    EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
    if (c.error == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Slurp(path), expected);
    } else {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(Slurp(path), "previous,\n") << "the previous file is kept whole";
    }
    // Checked while the file object still lives, so the failed call itself must have removed the
    // temporary, not the destructor.
    EXPECT_EQ(DirNames(), std::vector<std::string>{"t.csv"}) << "no temporary file left";
  }
}

// Only a durable file is flushed to the disk: the files of the run's
// private directory are not worth the wait.
TEST_F(SysFaultTest, OnlyDurableFilesAreFlushed) {
  // Every fsync is made to fail, so the commit's result shows whether one was made: the plain file
  // succeeds with no hits, the durable one fails after exactly one, without a retry.
  for (bool durable : {false, true}) {
    ZOTSysFault fault(ZOTSysFault::Fsync, {.pathPart = "s.bin", .count = -1, .error = EIO});
    ZOTAtomicFile file;
    ASSERT_EQ(file.Open(ZOTUnicodeString(Path("s.bin")), durable), 0);
    file.Append(std::string_view("bytes"));
    EXPECT_EQ(file.Commit() == 0, !durable);
    EXPECT_EQ(fault.Hits(), durable ? 1 : 0);
  }
}

// By the time of the patch the start of the table has already been written out, so the change has
// to go through pwrite at its offset rather than into the buffer.
TEST_F(SysFaultTest, PatchWrittenToTheFileSurvivesShortAndFailedWrites) {
  const std::string path = Path("p.bin");
  {
    ZOTSysFault fault(ZOTSysFault::Pwrite, {.pathPart = "p.bin", .count = -1, .error = 0});
    ZOTAtomicFile file;
    ASSERT_EQ(file.Open(ZOTUnicodeString(path)), 0);
    std::string expected = AppendTable(file);
    ASSERT_EQ(file.Patch(10, "PATCHED!", 8), 0);
    // The table starts "0,7919,15838,23757,"; replacing the 8 bytes from offset 10 ("38,23757")
    // gives "0,7919,158PATCHED!,". The length stays the same, so nothing after it moves.
    expected.replace(10, 8, "PATCHED!");
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_GE(fault.Hits(), 1);
    EXPECT_EQ(Slurp(path), expected);
  }
  {
    ZOTSysFault fault(ZOTSysFault::Pwrite, {.pathPart = "p.bin", .error = EIO});
    ZOTAtomicFile file;
    ASSERT_EQ(file.Open(ZOTUnicodeString(path)), 0);
    AppendTable(file);
    EXPECT_LT(file.Patch(10, "PATCHED!", 8), 0);
    // Cleared so that the EIO below can only come from Commit, which has to report the earlier
    // patch's failure.
    errno = 0;
    EXPECT_LT(file.Commit(), 0) << "a failed patch fails the file";
    EXPECT_EQ(errno, EIO);
    // This p.bin is the one committed in the first block; the failed file leaves nothing beside
    // it.
    EXPECT_EQ(DirNames(), std::vector<std::string>{"p.bin"});
  }
}

// ZOTFWrite returns 0 only when all bytes are written, so short and interrupted writes must be
// continued from where they stopped.
TEST_F(SysFaultTest, ZOTFWriteWritesEverythingThroughShortAndInterruptedWrites) {
  const std::string text = ManyLines();
  const ZOTSysFault::Plan plans[] = {
      {.pathPart = "f.txt", .count = -1, .error = 0},
      {.pathPart = "f.txt", .count = 4, .error = EINTR},
  };
  for (const ZOTSysFault::Plan& plan : plans) {
    ZOTSysFault fault(ZOTSysFault::Write, plan);
    int fn = -1;
    ASSERT_EQ(ZOTFOpen(Path("f.txt"), "w", fn), 0);
    EXPECT_EQ(ZOTFWrite(text.data(), text.size(), fn), 0);
    EXPECT_EQ(ZOTFClose(fn), 0);
    EXPECT_GE(fault.Hits(), 1);
    EXPECT_EQ(Slurp(Path("f.txt")), text);
  }
  // Two small writes on one file: the first passes and the second meets the fault. This also shows
  // that small pieces are not held back, or the error would not surface until later.
  ZOTSysFault fault(ZOTSysFault::Write, {.pathPart = "f.txt", .first = 2, .error = ENOSPC});
  int fn = -1;
  ASSERT_EQ(ZOTFOpen(Path("f.txt"), "w", fn), 0);
  const std::string small(1000, 's');
  EXPECT_EQ(ZOTFWrite(small.data(), small.size(), fn), 0);
  errno = 0;
  EXPECT_LT(ZOTFWrite(small.data(), small.size(), fn), 0);
  EXPECT_EQ(errno, ENOSPC);
  // A write that moves nothing fails instead of being tried for ever.
  {
    // Replaces the write entry for this block only and leaves errno alone, so the EIO expected
    // below has to be set by ZOTFWrite itself.
    ZOTSysCallOverride nothing(ZOTSysCallTable.write,
                               [](int, const void*, size_t) -> ssize_t { return 0; });
    errno = 0;
    EXPECT_LT(ZOTFWrite(small.data(), small.size(), fn), 0);
    EXPECT_EQ(errno, EIO);
  }
  // The failed writes were reported when they happened; closing does not report them again.
  EXPECT_EQ(ZOTFClose(fn), 0);
}

// Most plans name no path. The close case names ".zotcopy", the copy's temporary, so that the
// fault does not land on the source's descriptor.
struct CopyCase {
  const char* name;
  ZOTSysFault::Call call;
  ZOTSysFault::Plan plan;
  int error;  // errno of the failed copy, 0 when the copy must be made
};

// EXDEV, ENOSYS, EOPNOTSUPP and EINVAL mean that the kernel cannot copy this way, so the bytes
// must be moved by other means. EIO and ENOSPC are real failures and must be returned. When the
// refusal comes after a part, the copy has to go on from that point, or bytes would be doubled or
// lost.
TEST_F(SysFaultTest, CopyFallsBackWhenTheKernelRefusesAndFailsCleanly) {
  const std::string text = ManyLines();
  const std::string from = Spit("src.log", text);
  const CopyCase cases[] = {
      {"EXDEV", ZOTSysFault::CopyFileRange, {.count = -1, .error = EXDEV}, 0},
      {"ENOSYS", ZOTSysFault::CopyFileRange, {.count = -1, .error = ENOSYS}, 0},
      {"EOPNOTSUPP", ZOTSysFault::CopyFileRange, {.count = -1, .error = EOPNOTSUPP}, 0},
      {"EINVAL", ZOTSysFault::CopyFileRange, {.count = -1, .error = EINVAL}, 0},
      {"refused after a part", ZOTSysFault::CopyFileRange, {.first = 2, .error = EXDEV}, 0},
      {"every copy short", ZOTSysFault::CopyFileRange, {.count = -1, .error = 0}, 0},
      {"interrupted", ZOTSysFault::CopyFileRange, {.count = 2, .error = EINTR}, 0},
      {"EIO in the kernel copy", ZOTSysFault::CopyFileRange, {.error = EIO}, EIO},
      {"disk full", ZOTSysFault::CopyFileRange, {.first = 1, .error = ENOSPC}, ENOSPC},
      {"close of the copy fails", ZOTSysFault::Close, {.pathPart = ".zotcopy", .error = EIO}, EIO},
      {"temporary not made", ZOTSysFault::Mkostemp, {.error = ENOSPC}, ENOSPC},
      {"link fails", ZOTSysFault::Link, {.error = EIO}, EIO},
      {"no hard links: renamed without replacing", ZOTSysFault::Link, {.error = EPERM}, 0},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZOTSysFault fault(c.call, c.plan);
    const std::string to = Path("copy.log");
    errno = 0;
    const long rc = ZOTFCopy(from, to, 1);
    // Taken before any check can overwrite it.
    const int error = errno;
    EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
    if (c.error == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Slurp(to), text);
      EXPECT_EQ(DirNames(), (std::vector<std::string>{"copy.log", "src.log"}));
      // The next case needs the target absent, as the failing cases expect src.log alone.
      unlink(to.c_str());
    } else {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(DirNames(), std::vector<std::string>{"src.log"}) << "nothing left behind";
    }
  }
}

TEST_F(SysFaultTest, CopyByReadingAndWritingKeepsTheBytesAndTheReason) {
  const std::string text = ManyLines();
  const std::string from = Spit("src.log", text);
  const std::string to = Path("copy.log");
  // Stays in force to the end of the test, so that each copy below goes through read and write.
  ZOTSysFault refused(ZOTSysFault::CopyFileRange, {.count = -1, .error = ENOSYS});
  {
    // Reads and writes are cut short together, so a short write must send the rest of its piece
    // before the next read replaces it.
    ZOTSysFault shortReads(ZOTSysFault::Read, {.pathPart = "src.log", .count = -1, .error = 0});
    ZOTSysFault shortWrites(ZOTSysFault::Write, {.pathPart = ".zotcopy", .count = -1, .error = 0});
    ASSERT_EQ(ZOTFCopy(from, to, 0), 0);
    EXPECT_EQ(Slurp(to), text);
    EXPECT_GE(shortReads.Hits(), 1);
    EXPECT_GE(shortWrites.Hits(), 1);
    unlink(to.c_str());
  }
  const struct {
    ZOTSysFault::Call call;
    const char* part;
    int error;
  } failures[] = {
      {ZOTSysFault::Read, "src.log", EIO},
      {ZOTSysFault::Write, ".zotcopy", ENOSPC},
      {ZOTSysFault::Write, ".zotcopy", EFBIG},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(std::strerror(f.error));
    // The second call fails, after some of the data has gone through, so there is a partial
    // temporary to remove. Removing it must not disturb the errno of the failure.
    ZOTSysFault fault(f.call, {.pathPart = f.part, .first = 2, .error = f.error});
    errno = 0;
    EXPECT_LT(ZOTFCopy(from, to, 0), 0);
    EXPECT_EQ(errno, f.error);
    EXPECT_EQ(DirNames(), std::vector<std::string>{"src.log"}) << "nothing left behind";
  }
}

// A signal that interrupts an open or a close (a slow file system, a
// handler installed without SA_RESTART) is no failure of the file.
TEST_F(SysFaultTest, InterruptedOpenAndCloseAreNoFailure) {
  const std::string text = ManyLines();
  const std::string from = Spit("in.log", text);
  const std::string to = Path("out.csv");
  // Each operation runs as a plain function from a source and a target path, so that one loop can
  // try them all with both calls; those that only read leave the target unmade.
  const struct {
    const char* name;
    bool (*run)(const std::string& from, const std::string& to);
  } operations[] = {
      {"ZOTFOpen",
       [](const std::string& f, const std::string&) {
         int fn = -1;
         return ZOTFOpen(f, "r", fn) == 0 && ZOTFClose(fn) == 0;
       }},
      {"ZOTReadWholeFile",
       [](const std::string& f, const std::string&) {
         std::string out;
         return ZOTReadWholeFile(f, out) == 0 && out.size() > 1000;
       }},
      {"ZOTFCopy",
       [](const std::string& f, const std::string& t) { return ZOTFCopy(f, t, 0) == 0; }},
      {"ZOTFSameContent",
       [](const std::string& f, const std::string&) { return ZOTFSameContent(f, f) == 1; }},
      {"ZOTAtomicFile",
       [](const std::string&, const std::string& t) {
         ZOTAtomicFile file;
         if (file.Open(ZOTUnicodeString(t)) != 0) return false;
         file.Append(std::string_view("a,b,\n"));
         return file.Commit() == 0;
       }},
  };
  for (ZOTSysFault::Call call : {ZOTSysFault::Open, ZOTSysFault::Close}) {
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(op.name) + (call == ZOTSysFault::Open ? ": open" : ": close"));
      // The directory as pathPart matches whichever file the operation touches first, source,
      // target or temporary; one interruption is enough.
      ZOTSysFault fault(call, {.pathPart = dir_, .count = 1, .error = EINTR});
      errno = 0;
      EXPECT_TRUE(op.run(from, to)) << std::strerror(errno);
      EXPECT_EQ(fault.Hits(), 1);
      // Fails harmlessly for the operations that made no target; for the others it clears the way
      // for the next round.
      unlink(to.c_str());
      EXPECT_EQ(DirNames(), std::vector<std::string>{"in.log"});
    }
  }
}

// A kernel without statx: the file's status comes from stat.
TEST_F(SysFaultTest, FileInfoWithoutStatx) {
  const std::string path = Spit("i.log", "12345");
  // Taken with the real statx first, as the measure for the fallback's answer.
  ZOTFileInfo real;
  ASSERT_EQ(ZOTGetFileInfo(path, real), 0);
  ZOTSysCallOverride noStatx(ZOTSysCallTable.statx,
                             [](int, const char*, int, unsigned, struct statx*) -> int {
                               errno = ENOSYS;
                               return -1;
                             });
  ZOTFileInfo info;
  ASSERT_EQ(ZOTGetFileInfo(path, info), 0);
  EXPECT_EQ(info.size, 5);
  // Both ways must turn the file's time into the same value, or a file would seem changed when
  // only the call differed.
  EXPECT_EQ(info.modified, real.modified);
  // stat has no birth time, so the creation time must not be passed off as one.
  EXPECT_FALSE(info.createdIsBirth);
}

// The table may be changed while other threads call through it: they see
// the real call or the fake, never anything else.
TEST_F(SysFaultTest, OverrideIsSafeWhileOtherThreadsRead) {
  const std::string text = ManyLines();
  const std::string path = Spit("r.log", text);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string out;
        if (ZOTReadWholeFile(path, out) != 0 || out != text) wrong.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Calls the real read directly: going through the table would bring it back to itself. At 7
    // bytes a call the file takes about 150,000 reads, so swaps often land in the middle of one.
    ZOTSysCallOverride shortReads(ZOTSysCallTable.read, [](int fd, void* p, size_t n) -> ssize_t {
      return ::read(fd, p, n > 7 ? 7 : n);
    });
    // Leaves the fake in place for a while; the end of the loop body then puts the real call back.
    usleep(100);
  }
  stop.store(true);
  // The threads hold references to this function's locals, so they must finish before it returns,
  // and before the descriptors are counted again.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
