/*
 * Checks where console output ends up: on standard output, or in a string while the calling thread
 * holds its lines. The tests compare the captured output with the held strings, so a line that
 * strays or appears twice shows up.
 */
#include "ZOTConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ZOTError.h"
#include "ZOTTestStdout.h"

TEST(ZOTConsole, PrintsWholeLinesUnlessTheThreadHoldsThem) {
  std::string held;
  const std::string out = ZOTTestCaptureStdout([&] {
    ZOTConsolePrint("a\n");
    {
      ZOTConsoleHold hold(held);
      ZOTConsolePrintLine("b");
      ZOTConsolePrintf("<* %s %d\n", "c", 3);
      ZOTError::Flush(ZOTError("d", "unit", 4));  // the platform's own lines too
      // Another thread is not held.
      std::thread([] { ZOTConsolePrintLine("other"); }).join();
    }
    ZOTConsolePrintLine("e");
  });
  EXPECT_EQ(out, "a\nother\ne\n");
  EXPECT_EQ(held, "b\n<* c 3\n<* ZOTError: d (unit:4)\n");
}

TEST(ZOTConsole, HoldsNestAndTheInnerOneWins) {
  std::string outer, inner;
  const std::string out = ZOTTestCaptureStdout([&] {
    ZOTConsoleHold a(outer);
    ZOTConsolePrintLine("1");
    {
      ZOTConsoleHold b(inner);
      ZOTConsolePrintLine("2");
    }
    // The inner hold's destructor has put the outer one back, so this line joins "1" in outer.
    ZOTConsolePrintLine("3");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(outer, "1\n3\n");
  EXPECT_EQ(inner, "2\n");
}

TEST(ZOTConsole, PrintfFormatsLinesLongerThanItsStackRoom) {
  // Formatted, this is 3 + 5000 + 3 = 5006 characters, past the 1024-byte stack buffer, so the
  // second formatting pass runs.
  const std::string name(5000, 'x');
  std::string held;
  {
    ZOTConsoleHold hold(held);
    ZOTConsolePrintf("<* %s|%d\n", name.c_str(), 7);
  }
  EXPECT_EQ(held, "<* " + name + "|7\n");
}
