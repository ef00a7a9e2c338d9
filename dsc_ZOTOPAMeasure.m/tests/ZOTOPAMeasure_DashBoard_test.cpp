// The ".DashBoard.csv" table and the operator's "DashBoard" record: the
// groups of lines in order, their quoting, the ratio formulas, the means, the
// report date and age, and what the record holds.
#include <cstdlib>
#include <string>

#include "ZOTOPAMeasure_SummaryFixture.h"

namespace {

using namespace summary_test;

// SetUp hands this to the code under test as the current time, so the dates and ages expected
// below are worked out from it; changing it means working them out again.
constexpr long long kNow = 1700000000;  // Tuesday 14 November 2023, 22:13:20 UTC
// 90061 seconds. One of each unit makes all four fields of the "Since report" line read 1, so a
// dropped or misplaced unit shows.
constexpr long long kDayHourMinuteSecond = 86400 + 3600 + 60 + 1;

// Fixes the clock and the zone for the whole test program.
class DashBoardTest : public testing::Test {
 protected:
  void SetUp() override {
    // The last argument 1 overwrites a value inherited from the environment, which would otherwise
    // shift the expected dates.
    setenv("SOURCE_DATE_EPOCH", std::to_string(kNow).c_str(), 1);
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; a plain change of the variable need not reach later
    // local time conversions.
    tzset();
  }
};

// Integer under `name` in the record, or -999 when there is none.
long long IntegerOf(const ZOTechAttribute* record, const std::string& name) {
  // -999 stands for "absent", so no test may store that number as a real value.
  long long v = -999;
  if (record->GetLong(ZOTechMeta(name, ZOTFormatLong, 1), v, 0) != 0) return -999;
  return v;
}

// Looks the name up as a double only. An integer may sit under the same name in the same record,
// as with "ElucidationELPS" below, and the format tells them apart. Use `v` only when this returns
// true.
bool HasDouble(const ZOTechAttribute* record, const std::string& name, double& v) {
  return record->GetDouble(ZOTechMeta(name, ZOTFormatDouble, 1), v, 0) == 0;
}

TEST_F(DashBoardTest, EveryGroupInOrder) {
  oper_ZOTOPAMeasure oper;
  // Made on average one day, one hour, one minute and one second before now.
  AddCaseStudy(oper,
               {{"Framework", "FW"},
                {"Elapsed_ms", "300"},
                {"CPU_ms", "100"},
                {"Lucid_Elapsed", "200"},
                {"Lucid_CPU", "50"},
                {"Modules", "800"},
                {"GetPLXLevel", "3"},
                {"ElucidationMeasures", "10"}},
               kNow - kDayHourMinuteSecond - 50);
  // The creation times lie 50 seconds either side of the wanted mean, so neither study alone gives
  // the expected date. The sums with the first study are 300+180=480 elapsed, 100+140=240 CPU,
  // 200+112=312 and 50+70=120 for the Lucid pair, 800+40=840 modules and 10+5=15 measures.
  AddCaseStudy(oper,
               {{"Framework", "FW"},
                {"Elapsed_ms", "180"},
                {"CPU_ms", "140"},
                {"Lucid_Elapsed", "112"},
                {"Lucid_CPU", "70"},
                {"Modules", "40"},
                {"ElucidationMeasures", "5"},
                {"Ticks", "7"}},
               kNow - kDayHourMinuteSecond + 50);
  // Three steps under two names: "#TypeOfMeasures" is 2, while "Steps_ELPS(ms)" adds up all three,
  // 10+30+40=80. Only the Mesh step has CPU and measures, so those totals are its own 5 and 2.
  AddCSISet(
      oper,
      {Step("C", "T", "Solve", {{"ELPS(ms)", "10"}}), Step("C", "T", "Solve", {{"ELPS(ms)", "30"}}),
       Step("C", "T", "Mesh", {{"ELPS(ms)", "40"}, {"CPU(ms)", "5"}, {"#Measures", "2"}})});
  SummaryRun run;
  run.Dump(oper);
  // Compares the whole text, so the order of the lines and their quoting are fixed as well as the
  // values. GetPLXLevel is held by one study only, yet its mean divides by both: =3/2.
  EXPECT_EQ(run.Read(".DashBoard.csv"),
            "ElucidationELPS,=312/480,\n"
            "\"Duration(ms)\",480,\n"
            "\"#CaseStudies\",2,\n"
            "\"#Measures\",15,\n"
            "\"#TypeOfMeasures\",2,\n"
            "When report,2023 W46 D13 21h 12mn 19s - Monday 13 November.,\n"
            "Since report,1 days 01 hours 01 mn 01 s = 90061 seconds.,\n"
            "ElucidationCPU,=120/240,\n"
            "\"Elapsed_ms\",480,\n"
            "\"CPU_ms\",240,\n"
            "\"Mean_Modules\",=840/2,\n"
            "\"Mean_GetPLXLevel\",=3/2,\n"
            "\"Lucid_Elapsed\",312,\n"
            "\"Lucid_CPU\",120,\n"
            "\"Ticks\",7,\n"
            "\"Steps_#Measures\",2,\n"
            "\"Steps_ELPS(ms)\",80,\n"
            "\"Steps_CPU(ms)\",5,\n");

  const ZOTechAttribute* record = oper._DashBoard;
  // ASSERT rather than EXPECT, since the lines below dereference the record.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Name(), "DashBoard");
  double ratio = 0;
  ASSERT_TRUE(HasDouble(record, "ElucidationELPS", ratio));
  // The file shows the formula =312/480, while the record holds its result, 0.65.
  EXPECT_DOUBLE_EQ(ratio, 312.0 / 480.0);
  ASSERT_TRUE(HasDouble(record, "ElucidationCPU", ratio));
  EXPECT_DOUBLE_EQ(ratio, 120.0 / 240.0);
  EXPECT_EQ(IntegerOf(record, "Duration(ms)"), 480);
  EXPECT_EQ(IntegerOf(record, "#CaseStudies"), 2);
  EXPECT_EQ(IntegerOf(record, "#Measures"), 15);
  EXPECT_EQ(IntegerOf(record, "#TypeOfMeasures"), 2);
  EXPECT_EQ(IntegerOf(record, "Mean_Modules"), 840) << "the record holds the sum";
  EXPECT_EQ(IntegerOf(record, "Mean_GetPLXLevel"), 3);
  EXPECT_EQ(IntegerOf(record, "Elapsed_ms"), 480);
  EXPECT_EQ(IntegerOf(record, "Ticks"), 7);
  EXPECT_EQ(IntegerOf(record, "ElucidationMeasures"), -999) << "reported as #Measures";
  EXPECT_EQ(IntegerOf(record, "Steps_ELPS(ms)"), 80);
  // No step carries "#Errors", so the record gets no total for it, not even a 0.
  EXPECT_EQ(IntegerOf(record, "Steps_#Errors"), -999);
  ZOTUnicodeString date;
  ASSERT_EQ(record->GetUnicode(Text("When report"), date, 0), 0);
  // The record's text is the date alone, without the comma that ends the cell in the file.
  EXPECT_EQ(date.Str(), "2023 W46 D13 21h 12mn 19s - Monday 13 November.");
}

// Sums of 0: the formulas show them, no ratio is stored, no duration line.
TEST_F(DashBoardTest, ZeroSumsAndNoSteps) {
  oper_ZOTOPAMeasure oper;
  AddCaseStudy(oper, {{"Framework", "FW"}, {"ElucidationMeasures", "0"}}, kNow);
  // "n/a" and "x" are not numbers and add nothing to their sums.
  AddCaseStudy(oper,
               {{"Framework", "FW"}, {"Elapsed_ms", "n/a"}, {"CPU_ms", "-3"}, {"Lucid_CPU", "x"}},
               kNow);
  // Cancels the -3 of the study before, so the CPU sum is 0 although values were present; no
  // "CPU_ms" line is written for it.
  AddCaseStudy(oper, {{"CPU_ms", "3"}}, kNow);
  SummaryRun run;
  run.Dump(oper);
  // The place of the duration line is kept by a lone comma. "#CaseStudies" and "#TypeOfMeasures"
  // are written even at 0, whereas "#Measures" is left out.
  EXPECT_EQ(run.Read(".DashBoard.csv"),
            "ElucidationELPS,=0/0,\n"
            ",\n"
            "\"#CaseStudies\",3,\n"
            "\"#TypeOfMeasures\",0,\n"
            "When report,2023 W46 D14 22h 13mn 20s - Tuesday 14 November.,\n"
            "Since report,0 days 00 hours 00 mn 00 s = 0 seconds.,\n"
            "ElucidationCPU,=0/0,\n");
  const ZOTechAttribute* record = oper._DashBoard;
  ASSERT_NE(record, nullptr);
  double ratio = 0;
  EXPECT_FALSE(HasDouble(record, "ElucidationELPS", ratio));
  EXPECT_FALSE(HasDouble(record, "ElucidationCPU", ratio));
  EXPECT_EQ(IntegerOf(record, "Duration(ms)"), -999);
  EXPECT_EQ(IntegerOf(record, "#Measures"), -999);
  // A stored 0, unlike the -999 of the two absent entries above.
  EXPECT_EQ(IntegerOf(record, "#TypeOfMeasures"), 0);
}

// Ratios are written unsigned: a negative sum shows its 64-bit pattern.
TEST_F(DashBoardTest, RatiosAreUnsignedAndCaseStudyValuesKeepTheirOwnLine) {
  oper_ZOTOPAMeasure oper;
  AddCaseStudy(oper, {{"Elapsed_ms", "480"}, {"Lucid_Elapsed", "-1"}, {"ElucidationELPS", "65"}},
               kNow - 10);
  SummaryRun run;
  run.Dump(oper);
  const std::vector<std::string> lines = Lines(run.Read(".DashBoard.csv"));
  ASSERT_GE(lines.size(), 1u);
  // -1 read as unsigned 64-bit is 2^64-1, which is 18446744073709551615.
  EXPECT_EQ(lines[0], "ElucidationELPS,=18446744073709551615/480,\n");
  // The quotes distinguish the two lines of this name: the computed ratio is written without them,
  // the value held by the case study with them.
  EXPECT_NE(run.Read(".DashBoard.csv").find("\"ElucidationELPS\",65,\n"), std::string::npos);
  double ratio = 0;
  ASSERT_TRUE(HasDouble(oper._DashBoard, "ElucidationELPS", ratio));
  EXPECT_DOUBLE_EQ(ratio, 18446744073709551615.0 / 480.0);
  EXPECT_EQ(IntegerOf(oper._DashBoard, "ElucidationELPS"), 65) << "beside the ratio";
  // Only the ratio takes the unsigned reading; the sum itself stays signed in the record.
  EXPECT_EQ(IntegerOf(oper._DashBoard, "Lucid_Elapsed"), -1);
}

// Sums past the 64-bit range wrap around instead of overflowing: the case
// studies' elapsed sum, the steps' totals and the creation times.
TEST_F(DashBoardTest, HugeSumsWrapAround) {
  oper_ZOTOPAMeasure oper;
  const std::string max = "9223372036854775807";
  // Two times 2^63-1 is 2^64-2: 18446744073709551614 in the unsigned ratio and -2 in the signed
  // duration. The creation times wrap in the same way, but the date they lead to is not checked.
  AddCaseStudy(oper, {{"Elapsed_ms", max}}, 9223372036854775807LL);
  AddCaseStudy(oper, {{"Elapsed_ms", max}}, 9223372036854775807LL);
  // Two different step names, so the wrap happens in the total over all steps and not only within
  // one name.
  AddCSISet(oper,
            {Step("C", "T", "N", {{"ELPS(ms)", max}}), Step("C", "T", "M", {{"ELPS(ms)", max}})});
  SummaryRun run;
  run.Dump(oper);
  const std::string text = run.Read(".DashBoard.csv");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ElucidationELPS,=0/18446744073709551614,\n");
  EXPECT_EQ(lines[1], "\"Duration(ms)\",-2,\n");
  EXPECT_NE(text.find("\"Steps_ELPS(ms)\",-2,\n"), std::string::npos) << text;
  EXPECT_EQ(IntegerOf(oper._DashBoard, "Duration(ms)"), -2);
}

// No case study at all: no mean creation time; the report time is now.
TEST_F(DashBoardTest, NoCaseStudyDatesTheReportNow) {
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  SummaryRun run;
  run.Dump(oper);
  // With a count of 0 there is nothing to divide by, so the date falls back to the fixed clock and
  // the age is 0.
  EXPECT_EQ(run.Read(".DashBoard.csv"),
            "ElucidationELPS,=0/0,\n"
            ",\n"
            "\"#CaseStudies\",0,\n"
            "\"#TypeOfMeasures\",0,\n"
            "When report,2023 W46 D14 22h 13mn 20s - Tuesday 14 November.,\n"
            "Since report,0 days 00 hours 00 mn 00 s = 0 seconds.,\n"
            "ElucidationCPU,=0/0,\n");
}

// The mean creation time counts every element of the set, records or not,
// and truncates toward 0.
TEST_F(DashBoardTest, MeanCreationTimeCountsEveryElement) {
  oper_ZOTOPAMeasure oper;
  // This is the only creation time in the sum. Over two elements it gives kNow-86400 and a half,
  // cut to exactly one day ago; over one element the date would lie far in the future.
  AddCaseStudy(oper, {{"Framework", "FW"}}, 2 * (kNow - 86400) + 1);
  // A set, not an attribute record: it brings no creation time but still counts in the divisor and
  // in "#CaseStudies".
  auto* notARecord = new ZOTechSet(std::string_view("stray"));
  oper._CaseStudies->AddValue(notARecord);
  // Gives up the creator's reference; the set keeps the element alive from here on.
  notARecord->Release();
  SummaryRun run;
  run.Dump(oper);
  const std::vector<std::string> lines = Lines(run.Read(".DashBoard.csv"));
  // ASSERT guards the fixed indexes below. Without sums to report, the table is the same seven
  // lines as in the empty case, with the date at index 4 and the age at 5.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "\"#CaseStudies\",2,\n");
  EXPECT_EQ(lines[4], "When report,2023 W46 D13 22h 13mn 20s - Monday 13 November.,\n");
  EXPECT_EQ(lines[5], "Since report,1 days 00 hours 00 mn 00 s = 86400 seconds.,\n");
}

// A negative creation-time sum: -3 over 2 case studies is -1 (toward 0), not
// the -2 of a floor division.
TEST_F(DashBoardTest, MeanCreationTimeTruncatesTowardZero) {
  oper_ZOTOPAMeasure oper;
  AddCaseStudy(oper, {{"Framework", "FW"}});
  ZOTechAttribute* first = (*oper._CaseStudies)[0]->IsAttribute();
  ASSERT_NE(first, nullptr);
  // Puts the negative time straight into the record, under the name the mean is computed from.
  first->SetLong(ZOTechMeta("ZOTOPAMeasureWasCreated", ZOTFormatLong, 1), -3, 1);
  // A time of 0 adds nothing to the sum but makes the count 2.
  AddCaseStudy(oper, {{"Framework", "FW"}}, 0);
  SummaryRun run;
  run.Dump(oper);
  const std::vector<std::string> lines = Lines(run.Read(".DashBoard.csv"));
  ASSERT_EQ(lines.size(), 7u);
  // -1 is one second before the epoch; floor division would show 58 seconds here and an age of
  // 1700000002 below.
  EXPECT_EQ(lines[4], "When report,1969 W52 D31 23h 59mn 59s - Wednesday 31 December.,\n");
  EXPECT_EQ(lines[5], "Since report,19675 days 22 hours 13 mn 21 s = 1700000001 seconds.,\n");
}

}  // namespace
