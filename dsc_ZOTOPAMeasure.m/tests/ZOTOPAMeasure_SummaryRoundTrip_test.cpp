// The summary tables of a small run, read back by the readers of a reference
// run: what the differential output compares with is what the summary wrote,
// for plain values, formula-valued ratios and cells with quotes and commas.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "ZOTFileNumber.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTOPAMeasure_SummaryFixture.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "differential/ZOTOPAMeasure_DifferentialReader.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_CaseStudiesTable.h"

namespace {

using summary_test::AddCaseStudy;
using summary_test::AddCSISet;
using summary_test::Step;
using summary_test::SummaryRun;
using zotopa_test::RecordValues;
using Values = std::map<std::string, std::string>;

// The run: case-study texts with quotes and commas and a formula-valued
// elucidation, steps whose keys hold a stray quote or one whole quoted text.
void FillRun(oper_ZOTOPAMeasure& oper) {
  AddCaseStudy(oper, summary_test::QuotedCaseStudy(), 1000);
  AddCaseStudy(oper,
               {{"Framework", "FW"},
                {"TestCases", "T2"},
                {"Elapsed_ms", "20"},
                {"CPU_ms", "10"},
                {"Lucid_Elapsed", "10"},
                {"Lucid_CPU", "5"}},
               2000);
  AddCSISet(oper, {Step("Compute", "Op", "Solve", {{"ELPS(ms)", "10"}, {"#Measures", "2"}}),
                   Step("Compute", "Op", "\"1", {{"ELPS(ms)", "40"}, {"#Measures", "1"}}),
                   Step("Compute", "\"Mesh\"", "Remesh", {{"ELPS(ms)", "30"}})});
}

// A table file read back as the differential output reads it.
struct ReadBack {
  ZOTechSet* set = new ZOTechSet(std::string_view("TheReferential"));
  ~ReadBack() { set->Release(); }
  Values Record(int i) const { return RecordValues(*(*set)[i]->IsAttribute()); }
};

void ReadTable(const std::string& path, ReadBack& into) {
  ZOTFileNumber file;
  ASSERT_EQ(file.Open(ZOTUnicodeString(path), "r"), 0) << path;
  ASSERT_EQ(ZOTOPAMeasure_ReadReferenceTable(file.Get(), *into.set), 0);
}

// How a held text comes back from a table: one whole quoted text loses its
// quotes (a reader takes it as that text); a ratio keeps its "=".
std::string Unformula(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  return std::string(ZOTOPAMeasure_TrimQuotePair(text));
}

class SummaryRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    FillRun(oper_);
    run_.Dump(oper_);
    ASSERT_NE(oper_._CaseStudies, nullptr);
    ASSERT_NE(oper_._StepsDashBoard, nullptr);
    ASSERT_NE(oper_._DashBoard, nullptr);
  }
  oper_ZOTOPAMeasure oper_;
  SummaryRun run_;
};

TEST_F(SummaryRoundTrip, CaseStudiesComeBackCleaned) {
  ReadBack back;
  ReadTable(run_.Path(std::string(kZOTCaseStudiesSuffix)), back);
  ASSERT_EQ(back.set->SizeOfValue(), oper_._CaseStudies->SizeOfValue());
  for (int i = 0; i < back.set->SizeOfValue(); ++i) {
    Values expected;
    for (const auto& [name, value] : RecordValues(*(*oper_._CaseStudies)[i]->IsAttribute())) {
      if (name == "ZOTOPAMeasureWasCreated") continue;  // not a column of the table
      std::string cell = value;
      ZOTOPAMeasure_CleanCaseStudyText(cell);
      expected[name] = cell;
    }
    EXPECT_EQ(back.Record(i), expected) << "line " << i + 1;
  }
  EXPECT_EQ(back.Record(0).at("TestCases"), "T1");
  EXPECT_EQ(back.Record(0).at("DataURL"), "a_b_c");
  EXPECT_EQ(back.Record(0).at("ElucidationELPS"), "=240/480");
}

TEST_F(SummaryRoundTrip, StepsDashBoardComesBackAsTheRunHoldsIt) {
  ReadBack back;
  ReadTable(run_.Path(std::string(kZOTStepsDashBoardSuffix)), back);
  const ZOTechSet& held = *oper_._StepsDashBoard;
  ASSERT_EQ(back.set->SizeOfValue(), held.SizeOfValue());
  for (int i = 0; i < held.SizeOfValue(); ++i) {
    Values expected, got;
    for (const auto& [name, value] : RecordValues(*held[i]->IsAttribute()))
      expected[name] = Unformula(value);
    for (const auto& [name, value] : back.Record(i)) got[name] = Unformula(value);
    EXPECT_EQ(got, expected) << "line " << i + 1;
  }
  // The shares are formulas in the file, their quotient in the run's records.
  const Values first = back.Record(0);
  EXPECT_EQ(first.at("%ELPS"), "=10/80");
  EXPECT_EQ(RecordValues(*held[0]->IsAttribute()).at("%ELPS"), "10/80");
  // A stray quote comes back as held; a whole quoted text without its quotes.
  EXPECT_EQ(back.Record(1).at("Name"), "\"1");
  EXPECT_EQ(back.Record(2).at("Type"), "Mesh");
}

TEST_F(SummaryRoundTrip, DashBoardComesBackTypedAsItWasWritten) {
  auto* record = new ZOTechAttribute(std::string_view("TheReferential"));
  {
    ZOTFileNumber file;
    ASSERT_EQ(file.Open(ZOTUnicodeString(run_.Path(std::string(kZOTDashBoardSuffix))), "r"), 0);
    ZOTOPAMeasure_ReadReferenceDashBoard(file.Get(), *record);
  }
  Values got = RecordValues(*record);
  record->Release();
  // The age line is read as its first number; the run keeps no such value.
  EXPECT_EQ(got.erase("Since report"), 1u);
  const Values expected = RecordValues(*oper_._DashBoard);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(expected.at("ElucidationELPS"), "0.5");
  EXPECT_EQ(expected.at("ElucidationCPU"), "0.5");
  EXPECT_EQ(expected.at("Mean_Modules"), "84");
  EXPECT_EQ(expected.at("#CaseStudies"), "2");
}

}  // namespace
