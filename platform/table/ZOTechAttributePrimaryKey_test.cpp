/*
 * Checks that records match in the index exactly when their key lists and the values under them
 * agree, whatever else they hold. Each test builds records through a fixture that owns them,
 * inserts some, then looks up others built separately, so a hit has to come from equal keys and
 * not from the same pointer. The index holds raw pointers, so the fixture is declared before it
 * and outlives it.
 */
#include "ZOTechAttributePrimaryKey.h"

#include <gtest/gtest.h>

#include <vector>

#include "ZOTechAttribute.h"

namespace {

const ZOTechMeta kA("Framework", 5, 1);
const ZOTechMeta kB("TestCases", 5, 1);

// Order matters: the encoding walks this list, so kA's part comes before kB's.
ZOTListValZOTechMeta Keys() {
  ZOTListValZOTechMeta k;
  k.Append(kA);
  k.Append(kB);
  return k;
}

// Records owned by the fixture, keyed by Keys(); a null text is a missing value.
struct Records {
  // Growing the vector moves the references, not the records, so pointers already returned by Make
  // stay valid.
  std::vector<ZOTRef<ZOTechAttribute>> owned;
  ZOTechAttribute* Make(const char* a, const char* b, bool keyed = true) {
    owned.push_back(ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute("r")));
    ZOTechAttribute* r = owned.back().get();
    if (a) r->SetUnicode(kA, std::string_view(a), 1);
    if (b) r->SetUnicode(kB, std::string_view(b), 1);
    // This value is outside the key list, so it must not affect matching.
    r->SetUnicode(ZOTechMeta("Other", 5), std::string_view("ignored"), 1);
    if (keyed) r->SetPrimaryKey(Keys());
    return r;
  }
};

}  // namespace

TEST(ZOTechAttributePrimaryKey, MatchesByKeyValues) {
  Records rs;
  ZOTechAttributePrimaryKey index(8);
  ZOTechAttribute* first = rs.Make("fw", "case");
  ZOTechAttribute* second = rs.Make("fw", "case");
  EXPECT_EQ(index.Insert(first), 0);
  EXPECT_EQ(index.Insert(second), 1);  // the first one inserted stays
  EXPECT_EQ(index.Locate(second), first);
  EXPECT_EQ(index.Locate(rs.Make("fw", "other")), nullptr);
  EXPECT_EQ(index.Size(), 1);
  EXPECT_LT(index.Insert(nullptr), 0);
  EXPECT_EQ(index.Locate(nullptr), nullptr);
}

TEST(ZOTechAttributePrimaryKey, DistinctKeysStayDistinct) {
  // Pairs that a naive joined form would confuse, and missing against empty.
  struct Case {
    const char* a1;
    const char* b1;
    const char* a2;
    const char* b2;
    bool same;
  } cases[] = {
      {"a,b", "c", "a", "b,c", false},
      {"ab", "", "a", "b", false},
      {"", "x", nullptr, "x", false},
      {nullptr, "x", nullptr, "x", true},
      {nullptr, nullptr, nullptr, nullptr, true},
      {"x", nullptr, nullptr, "x", false},
      {"a\0", "b", "a", "\0b", false},
      {"\xc3\xa9", "1", "\xc3\xa9", "1", true},
  };
  for (const Case& c : cases) {
    // A fresh index for each case keeps keys from earlier rows from matching. In the second row,
    // "ab" and "a" already differ in the encoded length, 2 against 1.
    Records rs;
    ZOTechAttributePrimaryKey index(2);
    ZOTechAttribute* one = rs.Make(c.a1, c.b1);
    ASSERT_EQ(index.Insert(one), 0);
    ZOTechAttribute* two = rs.Make(c.a2, c.b2);
    EXPECT_EQ(index.Locate(two) == one, c.same)
        << (c.a1 ? c.a1 : "-") << "|" << (c.b1 ? c.b1 : "-");
    EXPECT_EQ(index.Insert(two), c.same ? 1 : 0);
  }
}

TEST(ZOTechAttributePrimaryKey, UnkeyedRecordsMatchOnlyEachOther) {
  Records rs;
  ZOTechAttributePrimaryKey index(4);
  ZOTechAttribute* unkeyed = rs.Make("fw", "case", false);
  ZOTechAttribute* keyed = rs.Make("fw", "case");
  EXPECT_EQ(index.Insert(unkeyed), 0);
  EXPECT_EQ(index.Insert(keyed), 0);
  EXPECT_EQ(index.Locate(rs.Make("x", "y", false)), unkeyed);
  EXPECT_EQ(index.Locate(rs.Make("fw", "case")), keyed);
  // An empty key list is a key list: all such records match, not the unkeyed.
  ZOTechAttribute* emptyKey = rs.Make("z", "z", false);
  // The encoding is now "K" alone, while an unkeyed record gives "", and neither inserted record
  // has that key.
  emptyKey->SetPrimaryKey(ZOTListValZOTechMeta());
  EXPECT_EQ(index.Locate(emptyKey), nullptr);
}

TEST(ZOTechAttributePrimaryKey, NumbersAreKeysOfTheirOwnType) {
  Records rs;
  ZOTechAttributePrimaryKey index(4);
  ZOTechAttribute* text = rs.Make("1", "b");
  ZOTechAttribute* number = rs.Make(nullptr, "b");
  // Must come before Insert, which encodes the key once. The kA part becomes 'L' with the
  // integer's eight bytes, against 'T', length 1 and the character for "1".
  number->SetLong(kA, 1, 1);
  EXPECT_EQ(index.Insert(text), 0);
  EXPECT_EQ(index.Insert(number), 0);  // 1 as a number is not "1" nor missing
  EXPECT_EQ(index.Locate(rs.Make(nullptr, "b")), nullptr);
}
