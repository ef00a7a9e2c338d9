// Batches of logs for slave processes: how logs are grouped, and the list
// and done files that master and slave exchange.
#include "ZOTOPAMeasure_SlaveBatches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/ZOTOPAMeasure_BatchList.h"

namespace {

using Sizes = std::vector<size_t>;
constexpr int64_t kK = 1024;
constexpr int64_t kM = 1024 * 1024;

TEST(SlaveBatchPlan, GivenSizeOrSizedFromTheBytes) {
  struct Case {
    const char* what;
    std::vector<int64_t> bytes;
    unsigned slaves;
    int size;
    Sizes expected;
  };
  const std::vector<int64_t> small100(100, 40 * kK);
  const std::vector<int64_t> small1000(1000, 40 * kK);
  const Case cases[] = {
      {"given size, the last batch the rest", std::vector<int64_t>(7, 1), 2, 3, {3, 3, 1}},
      {"given size above the logs", std::vector<int64_t>(2, 1), 1, 5, {2}},
      {"no logs", {}, 4, 0, {}},
      // One slave alone takes the whole run, within the bounds.
      {"one slave, one batch", small100, 1, 0, {100}},
      // 1000 logs of 40 KiB, 15 slaves: shares of 1.3 MiB are not worth a
      // second start, so one share each: 67 logs by count, 2.6 MiB by bytes.
      {"small shares: one per slave", small1000, 15, 0, Sizes(14, 67)},
      // 1000 logs of 1 MiB, 15 slaves: 30 shares of 34 logs and 33 MiB.
      {"two shares per slave", std::vector<int64_t>(1000, kM), 15, 0, Sizes(29, 34)},
      // Many small logs for few slaves: at most 256 a batch.
      {"at most 256 logs", std::vector<int64_t>(1000, 1), 1, 0, {256, 256, 256, 232}},
      // Large logs close a batch by bytes: 40 MiB + 40 MiB reaches 64 MiB.
      {"by bytes", {40 * kM, 40 * kM, 40 * kM, 40 * kM, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 0, {2, 2, 8}},
      {"one log", {5}, 8, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sizes sizes = ZOTOPAMeasure_SlaveBatches::Plan(c.bytes, c.slaves, c.size);
    size_t sum = 0;
    for (size_t s : sizes) sum += s;
    EXPECT_EQ(sum, c.bytes.size()) << "every log in one batch";
    Sizes head(sizes.begin(), sizes.begin() + std::min(sizes.size(), c.expected.size()));
    EXPECT_EQ(head, c.expected);
  }
}

TEST(SlaveBatchList, RoundTripAndDamage) {
  using ZOTOPAMeasure_BatchList::Entry;
  const std::vector<Entry> entries = {{"/run/r1.VizoDuvoReport.ZOTPLXStream", "/logs/a b.log"},
                                      {"/run/r2.VizoDuvoReport.ZOTPLXStream", "/logs/c\n,\"d.log"}};
  const std::string bytes = ZOTOPAMeasure_BatchList::Encode(entries);
  std::vector<Entry> back;
  ASSERT_TRUE(ZOTOPAMeasure_BatchList::Decode(bytes, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].stream, entries[1].stream);
  EXPECT_EQ(back[1].log, entries[1].log);
  EXPECT_TRUE(ZOTOPAMeasure_BatchList::Decode(ZOTOPAMeasure_BatchList::Encode({}), back));
  EXPECT_TRUE(back.empty());
  // Cut anywhere inside an entry, without its header, or with an empty
  // path: refused whole.
  for (size_t cut : {bytes.size() - 1, bytes.size() - 5, size_t{30}, size_t{3}}) {
    EXPECT_FALSE(ZOTOPAMeasure_BatchList::Decode(bytes.substr(0, cut), back)) << cut;
    EXPECT_TRUE(back.empty());
  }
  EXPECT_FALSE(ZOTOPAMeasure_BatchList::Decode(bytes.substr(1), back));
  EXPECT_FALSE(
      ZOTOPAMeasure_BatchList::Decode(ZOTOPAMeasure_BatchList::Encode({{"/run/s", ""}}), back));
}

TEST(SlaveBatchList, DoneRecordsALeadingRun) {
  using ZOTOPAMeasure_BatchList::DecodeDone;
  using ZOTOPAMeasure_BatchList::DoneLine;
  const std::string three = DoneLine(0, 0) + DoneLine(1, 3) + DoneLine(2, 1);
  struct Case {
    std::string bytes;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {three, {0, 3, 1}},
      {"", {}},
      {three.substr(0, three.size() - 1), {0, 3}},  // the last line cut
      {DoneLine(0, 0) + DoneLine(2, 0), {0}},       // not the next index
      {DoneLine(0, 0) + "1 x\n" + DoneLine(2, 0), {0}},
      {"0 0 0\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeDone(c.bytes), c.expected) << c.bytes;
}

}  // namespace
