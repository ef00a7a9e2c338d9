/*
 * Checks MakeDigest against one small comparison whose outcome can be worked out by hand. Night()
 * builds two case tables as text and compares them under a rule that fails new and gone test
 * cases, and each test digests a fresh result. Covered are the split of the breaches by kind and
 * by row, the ranking of the broken rows, and the length and order of the top lists.
 */
#include "Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Format.h"
#include "testing/CaseTableRun.h"

namespace verdict {
namespace {

using verdict::testing::CaseTableRun;

// Twenty steady test cases (a jitter of 1%) and: TC_A twice as slow and 60%
// more CPU, TC_B 30% slower, TC_C twice as fast, TC_D 5% slower (within its
// limit), TC_Gone gone and TC_New new, both failing a rule.
Verdict Night() {
  const std::string head = "Framework,TestCases,DataURL,With,Elapsed_ms,Cpu_ms,\n";
  std::string ref = head, cur = head;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "Fw,TC" + std::to_string(i) + ",d,w,";
    ref += name + "1000,500,\n";
    // The time cycles through 990, 1000 and 1010, the CPU figure through 490 to 510 in steps of 5;
    // i = 0 gives 990 and 490.
    cur += name + std::to_string(1000 + (i % 3 - 1) * 10) + "," +
           std::to_string(500 + (i % 5 - 2) * 5) + ",\n";
  }
  ref +=
      "Fw,TC_A,d,w,1000,500,\nFw,TC_B,d,w,1000,500,\nFw,TC_C,d,w,1000,500,\n"
      "Fw,TC_D,d,w,1000,500,\nFw,TC_Gone,d,w,1000,500,\n";
  cur +=
      "Fw,TC_A,d,w,2000,800,\nFw,TC_B,d,w,1300,500,\nFw,TC_C,d,w,500,500,\n"
      "Fw,TC_D,d,w,1050,500,\nFw,TC_New,d,w,1000,500,\n";
  ToleranceRules rules;
  std::string error;
  EXPECT_TRUE(rules.Parse("* level=case missing=fail new=fail\n", &error)) << error;
  return Compare(CaseTableRun("cur", cur), CaseTableRun("ref", ref), rules);
}

// key[1] is the TestCases column, the second one after Framework.
std::string TestCase(const Verdict& v, size_t row) { return v.At(Level::kCase).rows[row].key[1]; }

TEST(Digest, EveryBreachIsCountedOnceByKindAndByRow) {
  const Verdict v = Night();
  ASSERT_EQ(v.breaches.size(), 5u);  // TC_A twice, TC_B, TC_Gone, TC_New
  const Digest d = MakeDigest(v, 10);
  // One counter per breach: if each ends at 1, no breach is missing and none is listed twice,
  // which a comparison of sizes alone would not show.
  std::vector<int> byKind(v.breaches.size()), byRow(v.breaches.size());
  for (size_t i : d.measureBreaches) {
    ++byKind[i];
    EXPECT_TRUE(v.breaches[i].measure);
  }
  for (size_t i : d.rowBreaches) {
    ++byKind[i];
    EXPECT_FALSE(v.breaches[i].measure);
  }
  for (const RowBreaches& r : d.rows)
    for (size_t i : r.breaches) {
      ++byRow[i];
      EXPECT_EQ(v.breaches[i].row, r.row);
      if (const auto m = v.breaches[i].measure)
        EXPECT_NE(std::find(r.measures.begin(), r.measures.end(), *m), r.measures.end());
      else
        EXPECT_TRUE(r.rowBreach);
    }
  EXPECT_EQ(byKind, std::vector<int>(v.breaches.size(), 1));
  EXPECT_EQ(byRow, std::vector<int>(v.breaches.size(), 1));
  EXPECT_EQ(d.measureBreaches.size(), 3u);
  EXPECT_EQ(d.rowBreaches.size(), 2u);
  for (const LevelResult& l : v.levels) {
    const LevelDigest& ld = d.At(l.level);
    EXPECT_EQ(ld.measureBreaches + ld.rowBreaches, static_cast<size_t>(l.breaches));
  }
  EXPECT_EQ(d.At(Level::kCase).rowsBroken, 4u);  // TC_A's two measures are one row
  ASSERT_EQ(d.rows.size(), 4u);
}

TEST(Digest, RowsRankRowBreachesFirstThenByTheirMoveOverTheLimit) {
  const Verdict v = Night();
  const Digest d = MakeDigest(v, 10);
  std::vector<std::string> worst;
  for (size_t i : d.worstRows) worst.push_back(TestCase(v, d.rows[i].row));
  // New and gone rows first, in the order met (reference order, new rows last).
  EXPECT_EQ(worst, (std::vector<std::string>{"TC_Gone", "TC_New", "TC_A", "TC_B"}));
  const RowBreaches& a = d.rows[d.worstRows[2]];
  EXPECT_EQ(a.measures.size(), 2u);
  // The time goes from 1000 to 2000, a move of 1.0, and 1.0 / 0.1 = 10. A row keeps the largest
  // value of its measures, so the smaller CPU move doesn't show.
  EXPECT_NEAR(a.severity, 10, 1e-9);  // +100% over a limit of 10%
  EXPECT_TRUE(std::isinf(d.rows[d.worstRows[0]].severity));
}

TEST(Digest, TopListsHoldTheLargestMovesOfComparableRows) {
  const Verdict v = Night();
  struct Case {
    size_t top;
    std::vector<std::string> regressions, improvements;
    size_t topBreaches;
  };
  const Case cases[] = {
      {3, {"TC_A Elapsed_ms", "TC_A Cpu_ms", "TC_B Elapsed_ms"}, {"TC_C Elapsed_ms", "", ""}, 3},
      {1, {"TC_A Elapsed_ms"}, {"TC_C Elapsed_ms"}, 1},
      {0, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const Digest d = MakeDigest(v, c.top);
    const LevelDigest& ld = d.At(Level::kCase);
    const LevelResult& l = v.At(Level::kCase);
    auto names = [&](const std::vector<RankedChange>& list) {
      std::vector<std::string> out;
      for (const RankedChange& rc : list)
        out.push_back(TestCase(v, rc.row) + " " +
                      l.measures[l.rows[rc.row].measures[rc.measure].measure]);
      return out;
    };
    EXPECT_EQ(names(ld.regressions), c.regressions) << c.top;
    // The length is asserted because element 0 is read next. Only the first improvement is
    // compared by name: with a top of 3 the jittered cases fill the other places, and the expected
    // names are left blank.
    ASSERT_EQ(ld.improvements.size(), c.top) << c.top;
    if (c.top) {
      EXPECT_EQ(names(ld.improvements)[0], c.improvements[0]);
    }
    EXPECT_EQ(ld.topBreaches, c.topBreaches) << c.top;
    for (const RankedChange& rc : ld.regressions)
      EXPECT_EQ(l.rows[rc.row].status, RowStatus::kComparable);
  }
}

}  // namespace
}  // namespace verdict
