#include "ZOTTemporaryFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZOTAtomicFile.h"
#include "ZOTFile.h"
#include "ZOTSysCalls.h"
#include "ZOTTestDir.h"

// Each case stops in a child process (a death test): after
// ZOTRemoveTemporaryFiles the record stays locked for good. The directories
// are made and removed by the parent.
namespace {

// The directory the fakes below look at; set in the child only.
std::string* g_dir = nullptr;

// Exits 0 when `dir` holds exactly `names`, else 1 after saying what it holds.
[[noreturn]] void ExitHolding(const std::string& dir, const std::vector<std::string>& names) {
  const std::vector<std::string> got = ZOTTestDirNames(dir);
  if (got == names) _exit(0);
  for (const std::string& n : got) std::fprintf(stderr, "holds %s\n", n.c_str());
  _exit(1);
}

}  // namespace

// A stop removes the file an atomic writer is writing, and only that: the
// previous file under its name and a file already committed stay; a writer
// that comes after the stop makes nothing.
TEST(ZOTTemporaryFilesDeathTest, AStopRemovesWhatIsBeingWritten) {
  ZOTTestDir dir;
  ASSERT_FALSE(dir.Path().empty());
  EXPECT_EXIT(
      {
        const std::string table = dir.Path("table.csv");
        ZOTTestWriteFile(table, "previous\n");
        ZOTAtomicFile done;
        done.Open(ZOTUnicodeString(dir.Path("done.csv")));
        done.Append("whole\n");
        if (done.Commit() != 0) _exit(2);
        ZOTAtomicFile writing;
        if (writing.Open(ZOTUnicodeString(table)) != 0) _exit(3);
        writing.Append("half");
        if (dir.Names().size() != 3) _exit(4);
        if (ZOTRemoveTemporaryFiles() != 1) _exit(5);
        std::thread([&dir] {
          ZOTAtomicFile late;
          late.Open(ZOTUnicodeString(dir.Path("late.csv")));
          _exit(6);  // never: the record is held
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ZOTTestReadFile(table) != "previous\n") _exit(7);
        ExitHolding(dir.Path(), {"done.csv", "table.csv"});
      },
      ::testing::ExitedWithCode(0), "");
}

// The copy of a log is recorded while it is written: a stop in the middle
// of it (made here from inside its first write) leaves no temporary name.
TEST(ZOTTemporaryFilesDeathTest, AStopMidCopyLeavesNoTemporaryName) {
  ZOTTestDir source, dest;
  ASSERT_FALSE(source.Path().empty() || dest.Path().empty());
  EXPECT_EXIT(
      {
        ZOTTestWriteFile(source.Path("log"), std::string(1 << 20, 'x'));
        g_dir = new std::string(dest.Path());
        // Whichever way the bytes go, the first one stops the process.
        auto stop = [] {
          if (ZOTTestDirNames(*g_dir).size() != 1) _exit(8);  // the copy's own name
          ZOTRemoveTemporaryFiles();
          ExitHolding(*g_dir, {});
        };
        static void (*s_stop)() = +stop;
        ZOTSysCallOverride copy(ZOTSysCallTable.copy_file_range,
                                [](int, loff_t*, int, loff_t*, size_t, unsigned) -> ssize_t {
                                  s_stop();
                                  return -1;
                                });
        ZOTSysCallOverride write(ZOTSysCallTable.write, [](int, const void*, size_t) -> ssize_t {
          s_stop();
          return -1;
        });
        ZOTFCopy(ZOTUnicodeString(source.Path("log")), ZOTUnicodeString(dest.Path("copy")), 1);
        _exit(9);  // the copy never wrote
      },
      ::testing::ExitedWithCode(0), "");
}
