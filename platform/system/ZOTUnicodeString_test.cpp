/*
 * Checks number formatting, searching, editing and byte handling of ZOTUnicodeString, mostly at
 * the edges: positions out of range, empty search text, odd formats and embedded zero bytes. The
 * editing checks run in sequence on one string, so each expected text depends on the calls before
 * it.
 */
#include "ZOTUnicodeString.h"

#include <gtest/gtest.h>

#include <climits>

TEST(ZOTUnicodeString, BuildFromNumFormats) {
  struct Case {
    long long n;
    const char* format;
    const char* want;
  } cases[] = {
      {7, "Line_%d", "Line_7"},
      {-12, "%d", "-12"},
      {1LL << 40, "%lld", "1099511627776"},
      {LLONG_MIN, "v=%lld;", "v=-9223372036854775808;"},
      {(1LL << 32) + 5, "%d", "5"},  // cast to int, as the contract says
      {42, "%05d", "00042"},
      {3, "100%% %d", "100% 3"},
      {3, "%s and %d", "%s and 3"},  // a directive we do not print stays text
      {3, "%d %d", "3 %d"},          // one number, one directive
      {3, "no directive", "no directive"},
      {3, "trailing %", "trailing %"},
      {3, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the null format shows the old text is replaced, not kept.
    ZOTUnicodeString s("old");
    s.BuildFromNum(c.n, c.format);
    EXPECT_EQ(s.Str(), c.want) << (c.format ? c.format : "(null)");
  }
}

TEST(ZOTUnicodeString, SearchSubStringAndReplace) {
  ZOTUnicodeString s("a,b,,c");
  EXPECT_EQ(s.SearchSubString(","), 1);
  // The result counts from the start of the string, not from the starting position.
  EXPECT_EQ(s.SearchSubString(",", 2), 3);
  EXPECT_EQ(s.SearchSubString("x"), -1);
  EXPECT_EQ(s.SearchSubString(",", 100), -1);
  EXPECT_EQ(s.SearchSubString(",", -5), 1);
  EXPECT_EQ(s.SubString(2).Str(), "b,,c");
  EXPECT_EQ(s.SubString(2, 1).Str(), "b");
  EXPECT_EQ(s.SubString(50, 3).Str(), "");
  // The start is clamped to 0 but the count stays 2, so two characters come back.
  EXPECT_EQ(s.SubString(-1, 2).Str(), "a,");

  ZOTUnicodeString r("\"x\"\"y\"");
  EXPECT_EQ(r.ReplaceSubString("\"", ""), 1);
  EXPECT_EQ(r.Str(), "x\"\"y\"");
  // The call above took only the first quote, which leaves three.
  EXPECT_EQ(r.ReplaceAll("\"", "'"), 3);
  EXPECT_EQ(r.Str(), "x''y'");
  EXPECT_EQ(r.ReplaceAll("", "z"), 0);
  EXPECT_EQ(r.ReplaceSubString("q", "z"), 0);
  ZOTUnicodeString grow("aaa");
  EXPECT_EQ(grow.ReplaceAll("a", "aa"), 3);  // never rescans what it put in
  EXPECT_EQ(grow.Str(), "aaaaaa");

  ZOTUnicodeString m("abcdef");
  m.Remove(1, 2);
  EXPECT_EQ(m.Str(), "adef");
  m.Remove(3, 100);
  EXPECT_EQ(m.Str(), "ade");
  // Position 10 is clamped to the end, where there is nothing to erase; a negative count returns
  // at once.
  m.Remove(10, 1);
  m.Remove(0, -1);
  EXPECT_EQ(m.Str(), "ade");
}

TEST(ZOTUnicodeString, BytesAreKept) {
  // The explicit length keeps the zero byte, where a plain literal would end.
  std::string bytes("caf\xc3\xa9\x00\xff", 7);
  ZOTUnicodeString s(bytes);
  EXPECT_EQ(s.GetLengthInChar(), 7);
  EXPECT_EQ(s.Str(), bytes);
  // Equal strings compare as 2 and these different ones as 0, unlike strcmp.
  EXPECT_EQ(s.Compare(ZOTUnicodeString(bytes)), 2);
  EXPECT_EQ(s.Compare(ZOTUnicodeString("caf")), 0);
  EXPECT_EQ(s.SearchSubString("\xc3\xa9"), 3);
}
