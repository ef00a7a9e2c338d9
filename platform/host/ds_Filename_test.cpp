/*
 * Checks with two tables of paths how the text after the last slash becomes the file name, in
 * ds_Filename and in VizoDuvoFile.
 */
#include "ds_Filename.h"

#include <gtest/gtest.h>

#include "VizoDuvoFile.h"

TEST(ds_Filename, FlagsAndName) {
  struct Case {
    const char* path;
    int defined;
    int hasName;
    const char* name;
  };
  // A path ending in a slash is defined but has no name; an empty path has neither flag set.
  const Case cases[] = {
      {"/logs/run/a.csv", 1, 1, "a.csv"}, {"a.csv", 1, 1, "a.csv"}, {"/a.csv", 1, 1, "a.csv"},
      {"/logs/run/", 1, 0, ""},           {"/", 1, 0, ""},          {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    ds_Filename f(c.path);
    EXPECT_EQ(f._IsDefined, c.defined) << c.path;
    EXPECT_EQ(f._HasName, c.hasName) << c.path;
    EXPECT_STREQ(f.GetName(), c.name) << c.path;
  }
}

TEST(VizoDuvoFile, FullAndShortName) {
  struct Case {
    const char* path;
    const char* shortName;
  };
  const Case cases[] = {{"/logs/run/a.csv", "a.csv"}, {"b.csv", "b.csv"}, {"/x/", ""}, {"", ""}};
  for (const Case& c : cases) {
    VizoDuvoFile f(c.path);
    ZOTUnicodeString full, shortName;
    EXPECT_EQ(f.GetFileName(full), 0);
    // Returns 0 even when the name is empty, so callers must look at the string itself.
    EXPECT_EQ(f.GetShortName(shortName), 0);
    EXPECT_EQ(full.Str(), c.path);
    EXPECT_EQ(shortName.Str(), c.shortName) << c.path;
  }
}
