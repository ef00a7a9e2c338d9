/*
 * Checks the null-pointer hook's exact output through captured stdout, and that measures are
 * summed in place.
 */
#include "ZOTPLXMath.h"

#include <gtest/gtest.h>

#include <string>

#include "ZOTTestStdout.h"

TEST(ZOTPLXMath, NullHookPrintsOneLineAndReturns) {
  EXPECT_EQ(ZOTTestCaptureStdout([] { ZOTPLXnullAt("Fn", "a/b.cpp", 12); }),
            "<* ZOTPLXnull: null pointer in Fn (a/b.cpp:12)\n");
  // Called from the test body itself, whose name the line gives.
  testing::internal::CaptureStdout();
  ZOTPLXnull();
  std::string line = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(line.rfind("<* ZOTPLXnull: null pointer in TestBody (", 0), 0u) << line;
  EXPECT_NE(line.find("ZOTPLXMath_test.cpp:"), std::string::npos) << line;
}

TEST(ZOTPLXMath, MeasuresAddUp) {
  ZOTOPAreport_PCS a{10, 20, 1}, b{1, 2, 3};
  // The sums land in the first argument: 10+1, 20+2 and 1+3.
  ZOTOPAreport_PCS::Sum(a, b);
  EXPECT_EQ(a.elapsedMs, 11);
  EXPECT_EQ(a.cpuMs, 22);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(ZOTPLXIsUnderXUP::DirectorySeparator, '/');
}
