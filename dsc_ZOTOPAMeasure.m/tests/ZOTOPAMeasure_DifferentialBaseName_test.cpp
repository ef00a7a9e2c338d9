// "XUP_LOG_NAME" names both the reference files read and the differential
// files written. The base name is read once per process, so this program
// holds this one test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ZOTOPAMeasure_DifferentialTest.h"

namespace {

using zotopa_diff_test::AddTextRecord;
using zotopa_diff_test::DifferentialWorld;
using zotopa_test::CaptureStdout;
using zotopa_test::FileExists;
using zotopa_test::WriteFile;

TEST(DifferentialBaseName, XupLogNameNamesReferenceAndDifferentialFiles) {
  setenv("XUP_LOG_NAME", "nightly", 1);  // before anything asks for the base name
  DifferentialWorld w;
  ASSERT_EQ(ZOTOPAMeasure_BaseName().Str(), "nightly");
  AddTextRecord(w.CaseStudies(), "CaseStudy", {{"Framework", "FwA"}});
  AddTextRecord(w.Steps(), "Line_0", {{"Category", "Op"}});
  w.DashBoard()->SetLong(ZOTechMeta("#CaseStudies", ZOTFormatLong, 1), 1, 1);
  const std::string ref = w.RefDir() + "/";
  ASSERT_TRUE(WriteFile(ref + "nightly.CaseStudies.csv", "Framework,\nFwA,\n"));
  ASSERT_TRUE(WriteFile(ref + "nightly.StepsDashBoard.csv", "Category,\nOp,\n"));
  ASSERT_TRUE(WriteFile(ref + "nightly.DashBoard.csv", "\"#CaseStudies\",1,\n"));

  const std::string console =
      CaptureStdout([&] { w.report.GlobalDumpDifferential(&w.oper, &w.site); });
  EXPECT_EQ(console.find("FAILED"), std::string::npos) << console;
  const std::string out = w.OutDir() + "/";
  for (const char* suffix : {".Differential_CaseStudies.csv", ".Differential_StepsDashBoard.csv",
                             ".Differential_DashBoard.csv"}) {
    EXPECT_TRUE(FileExists(out + "nightly" + suffix)) << suffix;
    EXPECT_FALSE(FileExists(out + "ZOTOPAMeasure" + suffix)) << suffix;
  }

  // A later change of the variable changes nothing in this process.
  setenv("XUP_LOG_NAME", "other", 1);
  EXPECT_EQ(ZOTOPAMeasure_BaseName().Str(), "nightly");
}

}  // namespace
