// The column vocabularies: names, order, formats, and the lists' append rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZOTOPAMeasureTest_support.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

// Checks the column descriptors that the static calls of report_ZOTOPAMeasure append to a caller's
// list against tables written out by hand. Names reduces a list to strings, so one vector
// comparison covers content, order and length; ExpectAllText looks at the formats, which that
// comparison cannot see. Several tests share the tables, so adding a column means changing its
// table and also the sizes and positions written as numbers. Later tests cover role flags,
// dashboard positions, lookup by an equal descriptor, the summary schema and a first use by
// several threads.
std::vector<std::string> Names(const ZOTListValZOTechMeta& list) {
  std::vector<std::string> names;
  // These lists count from 1 and Size() is itself a valid index, hence the <=. An empty list skips
  // the loop and gives an empty vector.
  for (int i = 1; i <= list.Size(); ++i) names.emplace_back(list[i].Name());
  return names;
}

void ExpectAllText(const ZOTListValZOTechMeta& list) {
  for (int i = 1; i <= list.Size(); ++i) {
    // EXPECT lets the loop go on after a mismatch, so one run names each column with a wrong
    // format.
    EXPECT_EQ(list[i].GetFormat(), ZOTFormatUnicode) << list[i].Name();
  }
}

// 17 names: the dashboard's 3 keys, its 12 values in another order, and MeanDepth and
// MinimalHistory, which the dashboard does not show.
const std::vector<std::string> kCSIRoles = {"Category",        "Type",       "Name",
                                            "#Measures",       "MeanDepth",  "MinimalHistory",
                                            "ELPS(ms)",        "CPU(ms)",    "MeanDisk(Bytes)",
                                            "MaxDisk(Bytes)",  "#Errors",    "Ticks",
                                            "WorkingSetDelta", "ObjCreated", "ObjDeleted",
                                            "DLL(Delta)",      "HeapBytes"};
const std::vector<std::string> kCaseStudyKeys = {
    "Framework", "TestCases", "DataURL", "Where", "How", "What", "With", "When", "Why", "Who"};
// 20 names, which with the 10 keys above make the 30 columns that the flag and schema tests
// expect.
const std::vector<std::string> kCaseStudyValues = {"Elapsed_ms",
                                                   "CPU_ms",
                                                   "Modules",
                                                   "GetPLXLevel",
                                                   "ElucidationRoots",
                                                   "ElucidationMeasures",
                                                   "ElucidationELPS",
                                                   "ElucidationCPU",
                                                   "ElucidationTicks",
                                                   "Lucid_Elapsed",
                                                   "Lucid_CPU",
                                                   "Lucid_Ticks",
                                                   "WorkingSetGlobalPEAK",
                                                   "DataURLBytes",
                                                   "HeapBytesPEAK",
                                                   "HeapLeakBytesPEAK",
                                                   "Ticks",
                                                   "#Errors",
                                                   "ObjectBytes",
                                                   "ModulesBytes"};
// Also 20 names, but not the case-study values reordered: 18 are shared, the two HeapLeakNb names
// stand only here, and #Errors and ObjectBytes only there.
const std::vector<std::string> kValueKeys = {
    "Elapsed_ms",           "CPU_ms",         "GetPLXLevel",
    "WorkingSetGlobalPEAK", "HeapBytesPEAK",  "HeapLeakBytesPEAK",
    "HeapLeakNbBlocksPEAK", "HeapLeakNbPEAK", "ElucidationRoots",
    "ElucidationMeasures",  "ElucidationCPU", "ElucidationELPS",
    "ElucidationTicks",     "Lucid_CPU",      "Lucid_Elapsed",
    "Lucid_Ticks",          "Ticks",          "Modules",
    "ModulesBytes",         "DataURLBytes"};
// A subset of the case-study keys, at their positions 1, 2, 3 and 7.
const std::vector<std::string> kPrimaryKey = {"Framework", "TestCases", "DataURL", "With"};

TEST(Vocabularies, ListsHoldTheirColumnsInOrderAsText) {
  struct Case {
    const char* what;
    // A plain function pointer. The lambdas below capture nothing, so they convert to it and hide
    // the extra flags argument of the two case-study calls.
    void (*fill)(ZOTListValZOTechMeta&);
    const std::vector<std::string>* expected;
  };
  const Case cases[] = {
      {"CSI roles", report_ZOTOPAMeasure::GetCSIRoles, &kCSIRoles},
      {"case-study keys",
       [](ZOTListValZOTechMeta& l) { report_ZOTOPAMeasure::GetCaseStudyKeys(l, nullptr); },
       &kCaseStudyKeys},
      {"case-study values",
       [](ZOTListValZOTechMeta& l) { report_ZOTOPAMeasure::GetCaseStudyValues(l, nullptr); },
       &kCaseStudyValues},
      {"primary key", report_ZOTOPAMeasure::GetPrimaryKey, &kPrimaryKey},
      {"value keys", report_ZOTOPAMeasure::GetValueKeys, &kValueKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case because the calls append; a shared list would still hold the
    // previous case's columns.
    ZOTListValZOTechMeta list;
    c.fill(list);
    EXPECT_EQ(Names(list), *c.expected);
    ExpectAllText(list);
  }
}

TEST(Vocabularies, MembersAppendAndNeverEmpty) {
  ZOTListValZOTechMeta list;
  report_ZOTOPAMeasure::GetPrimaryKey(list);
  // The same call on the same list: 4 names become 8, as repeated descriptors are not merged.
  report_ZOTOPAMeasure::GetPrimaryKey(list);
  std::vector<std::string> twice = kPrimaryKey;
  twice.insert(twice.end(), kPrimaryKey.begin(), kPrimaryKey.end());
  EXPECT_EQ(Names(list), twice);

  // A list that already holds something keeps it in front.
  ZOTListValZOTechMeta mixed;
  mixed.Append(ZOTechMeta("Mine", ZOTFormatLong, 1));
  report_ZOTOPAMeasure::GetCaseStudyKeys(mixed, nullptr);
  // 1 entry of the caller plus 10 keys. ASSERT ends the test here on a wrong size, before entries
  // 1 and 2 are read.
  ASSERT_EQ(mixed.Size(), 11);
  EXPECT_EQ(mixed[1].Name(), "Mine");
  EXPECT_EQ(mixed[2].Name(), "Framework");
}

TEST(Vocabularies, RoleFlagsFollowTheDescriptorsWhenAsked) {
  ZOTListValZOTechMeta list;
  ZOTRawCollint flags;
  // Both calls get the same list and the same flags, so flag i stays paired with descriptor i
  // across them: 10 keys, then 20 values.
  report_ZOTOPAMeasure::GetCaseStudyKeys(list, &flags);
  report_ZOTOPAMeasure::GetCaseStudyValues(list, &flags);
  ASSERT_EQ(list.Size(), 30);
  ASSERT_EQ(flags.Size(), 30);
  for (int i = 1; i <= flags.Size(); ++i) EXPECT_EQ(flags[i], 1) << i;

  ZOTListValZOTechMeta withoutFlags;
  // A null flags pointer asks for the descriptors alone; the list is filled just the same.
  report_ZOTOPAMeasure::GetCaseStudyValues(withoutFlags, nullptr);
  EXPECT_EQ(withoutFlags.Size(), 20);
}

TEST(Vocabularies, DashBoardListsAndBasePositions) {
  ZOTListValZOTechMeta keys, values, percentages;
  // No position can be -7 in a list counted from 1, so a slot left unwritten shows up in the
  // checks below.
  long long positions[3] = {-7, -7, -7};
  report_ZOTOPAMeasure::GetDashBoardKey(keys, values, percentages, positions);
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"Category", "Type", "Name"}));
  EXPECT_EQ(Names(values), (std::vector<std::string>{"#Measures", "#Errors", "ELPS(ms)", "CPU(ms)",
                                                     "MeanDisk(Bytes)", "MaxDisk(Bytes)",
                                                     "HeapBytes", "Ticks", "WorkingSetDelta",
                                                     "DLL(Delta)", "ObjCreated", "ObjDeleted"}));
  EXPECT_EQ(Names(percentages), (std::vector<std::string>{"%ELPS", "%CPU", "%NbMeasures"}));
  // Positions follow the order of the percentages list: %ELPS rests on value 3, ELPS(ms), %CPU on
  // value 4, CPU(ms), and %NbMeasures on value 1, #Measures.
  EXPECT_EQ(positions[0], 3);
  EXPECT_EQ(positions[1], 4);
  EXPECT_EQ(positions[2], 1);
  // Each position names the percentage's base column in the values list.
  EXPECT_EQ(values[static_cast<int>(positions[0])].Name(), "ELPS(ms)");
  EXPECT_EQ(values[static_cast<int>(positions[2])].Name(), "#Measures");
  ExpectAllText(keys);
  ExpectAllText(values);
  ExpectAllText(percentages);
}

TEST(Vocabularies, DashBoardPositionsAreThoseOfTheListGiven) {
  // The positions come from the second list as it stands, so a caller that
  // passes a non-empty list gets positions that still index that list.
  ZOTListValZOTechMeta keys, values, percentages;
  // One entry in front moves each base column by one: 3, 4 and 1 become 4, 5 and 2.
  values.Append(ZOTechMeta("Extra", ZOTFormatUnicode, 1));
  long long positions[3] = {0, 0, 0};
  report_ZOTOPAMeasure::GetDashBoardKey(keys, values, percentages, positions);
  EXPECT_EQ(positions[0], 4);
  EXPECT_EQ(positions[1], 5);
  EXPECT_EQ(positions[2], 2);
}

TEST(Vocabularies, DashBoardWithoutPositionArrayStillFillsTheLists) {
  ZOTListValZOTechMeta keys, values, percentages;
  // The call prints a message when the position array is null, so stdout is captured around it to
  // be checked.
  const std::string out = zotopa_test::CaptureStdout(
      [&] { report_ZOTOPAMeasure::GetDashBoardKey(keys, values, percentages, nullptr); });
  // Searching backwards from index 0 can match only at the start, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(out.rfind("<* ZOTPLXnull", 0), 0u) << out;
  EXPECT_EQ(keys.Size(), 3);
  // The same sizes as with an array: a null pointer costs the caller the positions, not the
  // columns.
  EXPECT_EQ(values.Size(), 12);
  EXPECT_EQ(percentages.Size(), 3);
}

TEST(Vocabularies, SharedNamesAreEqualDescriptors) {
  // "Ticks" and "#Errors" stand in the CSI roles and in the case-study
  // values; lookups by a descriptor built elsewhere must find both.
  ZOTListValZOTechMeta roles, values;
  report_ZOTOPAMeasure::GetCSIRoles(roles);
  report_ZOTOPAMeasure::GetCaseStudyValues(values, nullptr);
  for (const char* name : {"Ticks", "#Errors"}) {
    // Built here from name, format and the third argument, so it can be found only by comparing
    // contents, not addresses.
    const ZOTechMeta probe(name, ZOTFormatUnicode, 1);
    EXPECT_GT(roles.Locate(probe, 1), 0) << name;
    EXPECT_GT(values.Locate(probe, 1), 0) << name;
    // The two lists hold the name at different places, Ticks at 12 and 17 and #Errors at 11 and
    // 18, yet the descriptors must compare equal.
    EXPECT_EQ(roles[roles.Locate(probe, 1)], values[values.Locate(probe, 1)]) << name;
  }
  // Same name, other format: another descriptor.
  EXPECT_EQ(roles.Locate(ZOTechMeta("Ticks", ZOTFormatLong, 1), 1), 0);
}

TEST(Vocabularies, SummarySchema) {
  // The caller owns the schema returned, so the unique_ptr deletes it even when an ASSERT leaves
  // the test early.
  std::unique_ptr<ZOTechSchema> schema(report_ZOTOPAMeasure::GetSummaryShema());
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->GetName().Str(), "CaseStudies");
  ZOTListValZOTechMeta roles;
  schema->GetRoles(roles);
  // The schema's roles are the keys followed by the values, in the order of the two tables.
  std::vector<std::string> expected = kCaseStudyKeys;
  expected.insert(expected.end(), kCaseStudyValues.begin(), kCaseStudyValues.end());
  EXPECT_EQ(Names(roles), expected);
  ASSERT_EQ(schema->Flags().Size(), 30);
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(schema->Flags()[i], 1);
  EXPECT_TRUE(schema->ContainsRole(ZOTechMeta("With", ZOTFormatUnicode, 1)));
  EXPECT_TRUE(schema->ContainsRole(ZOTechMeta("ModulesBytes", ZOTFormatUnicode, 1)));
  // The value keys' own measures are not all case-study columns.
  EXPECT_FALSE(schema->ContainsRole(ZOTechMeta("HeapLeakNbPEAK", ZOTFormatUnicode, 1)));

  // Every call makes a schema of its own.
  std::unique_ptr<ZOTechSchema> other(report_ZOTOPAMeasure::GetSummaryShema());
  ASSERT_NE(other, nullptr);
  // The first schema is still alive here, so equal addresses could only mean a shared object, not
  // reused memory.
  EXPECT_NE(other.get(), schema.get());
}

TEST(Vocabularies, FirstUseFromManyThreadsGivesTheSameLists) {
  // The descriptors are made once, on first use; threads racing for that
  // first use must all see complete lists.
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // is reallocated under them.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; seen can go by reference
    // because the joins below come before its end.
    threads.emplace_back([&seen, t] {
      ZOTListValZOTechMeta list;
      report_ZOTOPAMeasure::GetValueKeys(list);
      seen[static_cast<size_t>(t)] = Names(list);
    });
  }
  // Joining comes before the comparison, so the results are complete when read; destroying a
  // thread still joinable would end the process.
  for (std::thread& th : threads) th.join();
  for (const auto& names : seen) EXPECT_EQ(names, kValueKeys);
}

}  // namespace
