/*
 * Checks that a ZOTFileNumber owns at most one open file and closes it on reopen, on an early
 * close and at the end of its scope. The tests keep the bare number and ask ZOTFError about it
 * after the owner has let go.
 */
#include "ZOTFileNumber.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ZOTTestDir.h"

namespace {

// A file number that names no open file reports EBADF.
bool IsClosed(int number) { return ZOTFError(number) == EBADF; }

TEST(FileNumberTest, ClosesWhatItHoldsAtTheEndOfItsScopeAndOnReopen) {
  ZOTTestDir dir("zot_filenumber");
  ASSERT_FALSE(dir.Path().empty());
  const std::string a = dir.Path("a"), b = dir.Path("b");
  ASSERT_TRUE(ZOTTestWriteFile(a, "a\n"));
  ASSERT_TRUE(ZOTTestWriteFile(b, "b\n"));

  int first = -1, second = -1;
  {
    ZOTFileNumber file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Get(), -1);
    ASSERT_EQ(file.Open(ZOTUnicodeString(a), "r"), 0);
    first = file.Get();
    EXPECT_FALSE(IsClosed(first));
    ASSERT_EQ(file.Open(ZOTUnicodeString(b), "r"), 0);
    second = file.Get();
    // Opening takes the lowest free slot, so the second file may get the first one's number. Only
    // a different number can prove that the first file was closed.
    if (second != first) {
      EXPECT_TRUE(IsClosed(first));
    }
    EXPECT_FALSE(IsClosed(second));
  }
  EXPECT_TRUE(IsClosed(second));
}

TEST(FileNumberTest, AFailedOpenOrAnEarlyCloseLeavesNothingHeld) {
  ZOTTestDir dir("zot_filenumber");
  ASSERT_FALSE(dir.Path().empty());
  const std::string a = dir.Path("a");
  ASSERT_TRUE(ZOTTestWriteFile(a, "a\n"));

  ZOTFileNumber file;
  ASSERT_EQ(file.Open(ZOTUnicodeString(a), "r"), 0);
  const int held = file.Get();
  // A failed open still gives up the file held before.
  EXPECT_NE(file.Open(ZOTUnicodeString(dir.Path("missing")), "r"), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(IsClosed(held));

  ASSERT_EQ(file.Open(ZOTUnicodeString(a), "r"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Close(), 0);  // nothing held: nothing closed twice
}

}  // namespace
