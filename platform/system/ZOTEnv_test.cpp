/*
 * Sets and unsets real environment variables of the process to check how a lookup and the
 * development stage react to unset, empty and filled values.
 */
#include "ZOTEnv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

TEST(ZOTEnv, GetEnvAndDevelopmentStage) {
  setenv("ZOT_ENV_TEST_VALUE", "v1", 1);
  EXPECT_STREQ(ZOTGetEnv("ZOT_ENV_TEST_VALUE"), "v1");
  unsetenv("ZOT_ENV_TEST_VALUE");
  EXPECT_EQ(ZOTGetEnv("ZOT_ENV_TEST_VALUE"), nullptr);
  EXPECT_EQ(ZOTGetEnv(nullptr), nullptr);

  struct Case {
    const char* value;  // null: unset
    int stage;
  };
  // "00" gives 1 because only the exact text "0" switches the stage off.
  const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}, {"00", 1}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("ZOT_DEVELOPMENT_STAGE", c.value, 1);
    else
      unsetenv("ZOT_DEVELOPMENT_STAGE");
    EXPECT_EQ(ZOTDevelopmentStage(0) != 0, c.stage != 0) << (c.value ? c.value : "(unset)");
  }
  unsetenv("ZOT_DEVELOPMENT_STAGE");
  EXPECT_GE(ZOTThreads::GetProcessorsNumber(), 1);
}
