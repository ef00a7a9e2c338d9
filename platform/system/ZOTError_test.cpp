/*
 * Checks that an error keeps its message, unit and line when thrown, and that flushing it prints
 * them as one line.
 */
#include "ZOTError.h"

#include <gtest/gtest.h>

#include <string>

#include "ZOTTestStdout.h"

TEST(ZOTError, ThrowFlushAndRethrow) {
  try {
    ZOTError::Throw(ZOTError("bad thing", "unit/file", 42));
    FAIL() << "Throw returned";
  } catch (const ZOTError& e) {
    EXPECT_STREQ(e.what(), "bad thing");
    EXPECT_EQ(e.Unit(), "unit/file");
    EXPECT_EQ(e.Line(), 42);
    EXPECT_EQ(ZOTTestCaptureStdout([&] { ZOTError::Flush(e); }),
              "<* ZOTError: bad thing (unit/file:42)\n");
  }
  EXPECT_THROW(PLXTkCompatCtx::Rethrow(ZOTError("x", nullptr, 1)), ZOTError);
  // A null unit is stored as an empty string, so Unit() can be called on it.
  ZOTError noUnit("m", nullptr, 0);
  EXPECT_EQ(noUnit.Unit(), "");
}

TEST(ZOTError, NoMoreMemoryNamesTheBytes) {
  ZOTPLXNoMoreMemoryError e(123456, "dsc_ZOTOPAMeasure.m/src/report_ZOTOPAMeasureStr", 7);
  EXPECT_NE(std::string(e.what()).find("123456 bytes"), std::string::npos) << e.what();
  EXPECT_EQ(e.Unit(), "dsc_ZOTOPAMeasure.m/src/report_ZOTOPAMeasureStr");
  try {
    // Throw takes the base type and throws a copy of that type, so the handler gets a plain
    // ZOTError. The message must survive that copy.
    ZOTError::Throw(e);
  } catch (const ZOTError& caught) {
    EXPECT_STREQ(caught.what(), e.what());
  }
}
