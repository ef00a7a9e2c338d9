// The report object: construction, Clean, GetFileName, Dump, destruction.
#include "format/report_ZOTOPAMeasure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "VizoDuvoFile.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"

namespace {

using zotopa_test::CaptureStdout;

// A set holding `n` records, with its creator's reference.
ZOTechSet* SetOfRecords(const char* name, int n) {
  auto* set = new ZOTechSet(std::string_view(name));
  // Each record starts with the creator's reference. Once that is released below, the set alone
  // keeps the record alive, so emptying the set lets it go.
  for (int i = 0; i < n; ++i) {
    auto* record = new ZOTechAttribute(std::string_view("Line"));
    set->AddValue(record);
    record->Release();
  }
  return set;
}

TEST(Report, FreshReportHasItsSchemaAndNothingElse) {
  report_ZOTOPAMeasure report(nullptr);
  // ASSERT rather than EXPECT: the next lines dereference the schema, so a null one has to end the
  // test here.
  ASSERT_NE(report._SummarySchema, nullptr);
  EXPECT_EQ(report._SummarySchema->GetName().Str(), "CaseStudies");
  EXPECT_EQ(report._SummarySchema->Roles().Size(), 30);
  EXPECT_EQ(report._File, nullptr);
  EXPECT_EQ(report._StoredFileName, nullptr);
  EXPECT_EQ(report._CaseStudy, nullptr);
  EXPECT_TRUE(report._FileName.IsEmpty());
  EXPECT_EQ(report._SectionList.Size(), 0);
  EXPECT_EQ(report._CSIList.Size(), 0);
  for (char* arg : report._SlaveArgv) EXPECT_EQ(arg, nullptr);
  EXPECT_EQ(report._Measures.count, 0);
}

TEST(Report, GetFileNameSources) {
  // Declared before the reports because they are given its address and must not outlive it.
  VizoDuvoFile file(ZOTUnicodeString("/logs/run/case1.csv"));
  struct Case {
    const char* what;
    VizoDuvoFile* file;
    const char* stored;
    long rc;
    const char* name;
  };
  // The four combinations of the two name sources: the host file takes precedence, the stored name
  // is the fallback, and with neither the call fails.
  const Case cases[] = {
      {"neither", nullptr, nullptr, ZOT_FAIL, ""},
      {"stored only", nullptr, "/elsewhere/stored.csv", ZOT_OK, "/elsewhere/stored.csv"},
      {"host file only", &file, nullptr, ZOT_OK, "/logs/run/case1.csv"},
      {"host file wins", &file, "/elsewhere/stored.csv", ZOT_OK, "/logs/run/case1.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report_ZOTOPAMeasure report(c.file);
    // Not deleted here, since the report owns the string and frees it at the end of each pass.
    if (c.stored != nullptr) report._StoredFileName = new ZOTUnicodeString(c.stored);
    ZOTUnicodeString name("left over");  // the output is emptied first
    EXPECT_EQ(report.GetFileName(name), c.rc);
    // For the "neither" row this shows that a failing call also leaves an empty name, not "left
    // over".
    EXPECT_EQ(name.Str(), c.name);
  }
}

TEST(Report, DumpPrintsTheShortNameQuoted) {
  VizoDuvoFile file(ZOTUnicodeString("/logs/run/case1.csv"));
  report_ZOTOPAMeasure withFile(&file);
  report_ZOTOPAMeasure withoutFile(nullptr);
  EXPECT_EQ(CaptureStdout([&] { withFile.Dump(); }),
            "<*  report_ZOTOPAMeasure::Dump         Name    \"case1.csv\"\n");
  // Without a host file or stored name the line is still printed, with empty quotes.
  EXPECT_EQ(CaptureStdout([&] { withoutFile.Dump(); }),
            "<*  report_ZOTOPAMeasure::Dump         Name    \"\"\n");
}

TEST(Report, CleanEmptiesSetsThatOthersStillHold) {
  // Held by pointer so that the destructor can be run at a chosen point, before the last count is
  // checked.
  auto report = std::make_unique<report_ZOTOPAMeasure>(nullptr);
  ZOTechSet* section = SetOfRecords("Section", 3);
  ZOTechSet* csi = SetOfRecords("CSI", 2);
  auto* plainRecord = new ZOTechAttribute(std::string_view("NotASet"));
  auto* caseStudy = new ZOTechAttribute(std::string_view("case"));
  report->_SectionList.Append(section);
  // The section list may also hold a record that is not a set, and a null entry; Clean has to get
  // past both.
  report->_SectionList.Append(plainRecord);
  report->_SectionList.Append(nullptr);
  report->_CSIList.Append(csi);
  // A plain pointer assignment adds no reference: the creator's one passes to the report. With the
  // AddRef below the count is 2, and Clean brings it to 1.
  report->_CaseStudy = caseStudy;
  caseStudy->AddRef();  // the test keeps one to watch the count
  report->_StoredFileName = new ZOTUnicodeString("/stored.csv");
  report->_FileName = ZOTUnicodeString("/logs/case.csv");

  EXPECT_EQ(report->Clean(), ZOT_OK);
  EXPECT_EQ(report->_SectionList.Size(), 0);
  EXPECT_EQ(report->_CSIList.Size(), 0);
  EXPECT_EQ(report->_StoredFileName, nullptr);
  EXPECT_EQ(report->_SummarySchema, nullptr);
  EXPECT_EQ(report->_CaseStudy, nullptr);
  // The sets were emptied, not only dropped; records keep only our reference.
  EXPECT_EQ(section->SizeOfValue(), 0);
  EXPECT_EQ(csi->SizeOfValue(), 0);
  // The creator's reference plus the list's made 2; Clean dropped the list's.
  EXPECT_EQ(section->RefCount(), 1);
  EXPECT_EQ(csi->RefCount(), 1);
  EXPECT_EQ(plainRecord->RefCount(), 1);
  EXPECT_EQ(caseStudy->RefCount(), 1);
  // The file name is not Clean's.
  EXPECT_EQ(report->_FileName.Str(), "/logs/case.csv");

  // A second Clean and the destructor find nothing left to free.
  EXPECT_EQ(report->Clean(), ZOT_OK);
  report.reset();
  // Still 1: a second release by Clean or the destructor would have taken the test's own
  // reference.
  EXPECT_EQ(caseStudy->RefCount(), 1);

  section->Release();
  csi->Release();
  plainRecord->Release();
  caseStudy->Release();
}

TEST(Report, DestructorReleasesWhatItHolds) {
  ZOTechSet* section = SetOfRecords("Section", 1);
  auto* caseStudy = new ZOTechAttribute(std::string_view("case"));
  {
    // The inner scope ends the report without a call to Clean, so the checks after it see the
    // destructor's work alone.
    report_ZOTOPAMeasure report(nullptr);
    report._SectionList.Append(section);
    report._CaseStudy = caseStudy;
    caseStudy->AddRef();
    report._StoredFileName = new ZOTUnicodeString("/stored.csv");
  }
  // The destructor empties the set as well, 1 record to 0, although the test still holds the set.
  EXPECT_EQ(section->SizeOfValue(), 0);
  EXPECT_EQ(section->RefCount(), 1);
  EXPECT_EQ(caseStudy->RefCount(), 1);
  section->Release();
  caseStudy->Release();
}

}  // namespace
