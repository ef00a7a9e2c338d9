/*
 * Checks that equal (name, format) pairs share one entry, that ids lead back to their descriptors,
 * and that the list and schema built on descriptors keep order and 1-based positions. The table
 * lasts for the whole process, so entries made by one test stay for the next; the tests therefore
 * compare descriptors and ids with each other and expect no particular id. Two tests start eight
 * threads and compare results after joining them.
 */
#include "ZOTechMeta.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZOTListValZOTechMeta.h"
#include "ZOTechSchema.h"

TEST(ZOTechMeta, InterningAndEquality) {
  ZOTechMeta a("Framework", ZOTFormatUnicode, 1);
  // The name is put together at run time, so its bytes lie elsewhere than the literal's; sharing
  // an entry shows that the lookup compares contents, not addresses.
  ZOTechMeta b(std::string("Frame") + "work", 5, 1);
  ZOTechMeta c("Framework", ZOTFormatLong, 1);
  ZOTechMeta d("framework", ZOTFormatUnicode, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Entry(), b.Entry());
  EXPECT_NE(a, c);  // same name, other format: another descriptor
  EXPECT_NE(a, d);
  EXPECT_EQ(a.Name(), "Framework");
  EXPECT_EQ(c.GetFormat(), ZOTFormatLong);
  ZOTUnicodeString name;
  a.GetName(name);
  EXPECT_EQ(name.Str(), "Framework");
  EXPECT_EQ(static_cast<ZOTUnicodeString>(a).Str(), "Framework");
  ZOTechMeta copy(a, -1, -1);
  EXPECT_EQ(copy, a);

  ZOTechMeta none;
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.GetFormat(), 0);
  EXPECT_EQ(none.Name(), "");
  EXPECT_EQ(none, ZOTechMeta("", 0, 1));
  // Only the pair of empty name and format 0 is the default; an empty name with another format
  // gets an entry of its own.
  EXPECT_NE(none, ZOTechMeta("", ZOTFormatUnicode, 1));
  EXPECT_EQ(ZOTechMeta(static_cast<const char*>(nullptr), 0), none);
  // Non-ASCII and embedded NUL names are kept as bytes.
  std::string odd("\xc3\xa9\0x", 4);
  // The explicit length 4 keeps the NUL and the x after it; the plain literal below ends after two
  // bytes.
  EXPECT_EQ(ZOTechMeta(odd, 5).Name(), odd);
  EXPECT_NE(ZOTechMeta(odd, 5), ZOTechMeta("\xc3\xa9", 5));
}

TEST(ZOTechMeta, IdsNameDescriptorsBothWays) {
  ZOTechMeta a("IdA", 5), b("IdA", 2);
  EXPECT_NE(a.Id(), 0u);
  EXPECT_NE(a.Id(), b.Id());
  EXPECT_EQ(ZOTechMeta("IdA", 5).Id(), a.Id());
  EXPECT_EQ(ZOTechMeta::FromId(a.Id()), a);
  EXPECT_EQ(ZOTechMeta::FromId(b.Id()), b);
  EXPECT_EQ(ZOTechMeta().Id(), 0u);
  EXPECT_TRUE(ZOTechMeta::FromId(0).IsNull());
  // The largest id that passes the range check, 2^28 - 1: it falls in chunk 20, which is never
  // made here, so the null chunk gives the default.
  EXPECT_TRUE(ZOTechMeta::FromId(0x0fffffffu).IsNull());  // never given
  // Enough descriptors to need a second chunk of entries.
  std::vector<ZOTechMeta> many;
  // 5000 new ids must pass 4096, where chunk 5 starts, so lookups cross several chunk borders.
  for (int i = 0; i < 5000; ++i) many.emplace_back("chunked" + std::to_string(i), 5);
  for (const ZOTechMeta& m : many) EXPECT_EQ(ZOTechMeta::FromId(m.Id()), m);
}

TEST(ZOTechMeta, ConcurrentInterningGivesOneEntry) {
  std::vector<const ZOTechMetaEntry*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < 200; ++i) ZOTechMeta("conc" + std::to_string(i), 5);
      // Each thread writes only its own element, so the vector needs no lock.
      seen[t] = ZOTechMeta("conc77", 5).Entry();
    });
  }
  for (auto& th : threads) th.join();
  for (const auto* e : seen) EXPECT_EQ(e, seen[0]);
}

TEST(ZOTListValZOTechMeta, OneBasedLocateAndSnapshot) {
  ZOTListValZOTechMeta l;
  ZOTechMeta a("A", 5), b("B", 5), b2("B", 2);
  EXPECT_EQ(l.Locate(a, 1), 0);
  l.Append(a);
  l.Append(b);
  l.Append(a);
  EXPECT_EQ(l.Size(), 3);
  EXPECT_EQ(l[1], a);
  EXPECT_EQ(l[2], b);
  // A stands at 1 and 3; the first place is returned, and 0 means not found.
  EXPECT_EQ(l.Locate(a, 1), 1);
  EXPECT_EQ(l.Locate(b, 1), 2);
  EXPECT_EQ(l.Locate(b2, 1), 0);

  auto s1 = l.Snapshot();
  EXPECT_EQ(s1, l.Snapshot());  // reused while unchanged
  l.Append(b2);
  auto s2 = l.Snapshot();
  EXPECT_EQ(s1->size(), 3u);  // an old snapshot does not change
  EXPECT_EQ(s2->size(), 4u);
  ZOTListValZOTechMeta copy(l);
  EXPECT_EQ(copy.Locate(b2), 4);
  l.RemoveAll();
  EXPECT_EQ(l.Size(), 0);
  EXPECT_TRUE(l.Snapshot()->empty());
}

TEST(ZOTechSchema, RolesAndContains) {
  ZOTListValZOTechMeta roles;
  roles.Append(ZOTechMeta("X", 5));
  roles.Append(ZOTechMeta("Y", 2));
  ZOTRawCollint flags;
  flags.Append(1);
  flags.Append(0);
  ZOTechSchema s("Summary", roles, flags);
  EXPECT_EQ(s.GetName().Str(), "Summary");
  EXPECT_NE(s.ContainsRole(ZOTechMeta("X", 5)), 0);
  EXPECT_EQ(s.ContainsRole(ZOTechMeta("X", 2)), 0);
  EXPECT_NE(s.ContainsRole(ZOTechMeta("Y", 2)), 0);
  ZOTListValZOTechMeta out;
  // An element already present shows that GetRoles keeps it: the roles land at 2 and 3.
  out.Append(ZOTechMeta("pre", 5));
  s.GetRoles(out);  // appends, in order
  ASSERT_EQ(out.Size(), 3);
  EXPECT_EQ(out[2], ZOTechMeta("X", 5));
  EXPECT_EQ(out[3], ZOTechMeta("Y", 2));
  EXPECT_EQ(s.Flags()[2], 0);
}

TEST(ZOTListValZOTechMeta, ConcurrentSnapshotsShareOneCopy) {
  ZOTListValZOTechMeta keys;
  keys.Append(ZOTechMeta("Framework", 5));
  keys.Append(ZOTechMeta("TestCases", 5));
  std::vector<std::shared_ptr<const std::vector<ZOTechMeta>>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([t, &keys, &got] { got[t] = keys.Snapshot(); });
  for (auto& th : threads) th.join();
  // Compares the pointers, not the contents: all threads must get the same vector.
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}
