/*
 * Checks that a repeated key adds an entry to the iteration order while a lookup still answers
 * with the first value stored, and that lookups hold up with many keys.
 */
#include "ZOTHashDico.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ZOTHashDico, InsertionOrderAndDuplicates) {
  ZOTHashDico d(2);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(d.Insert("z", &a), 0);
  EXPECT_EQ(d.Insert("a", &b), 0);
  EXPECT_EQ(d.Insert("z", &c), 0);  // second entry under a held key
  EXPECT_EQ(d.GetNbEntries(), 3);
  EXPECT_EQ(d.Locate("z"), &a);  // the first one wins
  EXPECT_EQ(d.Locate("a"), &b);
  EXPECT_EQ(d.Locate("missing"), nullptr);
  EXPECT_EQ(d.Locate(""), nullptr);

  std::vector<std::string> keys;
  std::vector<void*> values;
  size_t cursor = 0;
  std::string_view k;
  void* v;
  while (d.Next(cursor, k, v)) {
    keys.emplace_back(k);
    values.push_back(v);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "z"}));
  EXPECT_EQ(values, (std::vector<void*>{&a, &b, &c}));
  // The cursor stopped at 3, the number of entries, so a further call returns false and moves
  // nothing.
  EXPECT_FALSE(d.Next(cursor, k, v));
}

TEST(ZOTHashDico, ManyKeysAndEmptyKey) {
  ZOTHashDico d;
  std::vector<int> vals(1000);
  for (int i = 0; i < 1000; ++i) d.Insert("k" + std::to_string(i), &vals[i]);
  d.Insert("", &vals[0]);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(d.Locate("k" + std::to_string(i)), &vals[i]);
  // An empty key is found only once it has been inserted.
  EXPECT_EQ(d.Locate(""), &vals[0]);
}
