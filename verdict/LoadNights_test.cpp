/*
 * Checks that reading nights on several threads gives the same history, file list and error as
 * reading them in turn. Each test writes small summary files under the test directory, loads them
 * once per thread count into a fresh history, and removes them at the end. The figures carry the
 * night's number, so a night added out of order shows up as a wrong series.
 */
#include "LoadNights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace verdict {
namespace {

namespace fs = std::filesystem;

// Nights n0 .. n(count - 1) of one test case whose Elapsed_ms is 100 + the
// night's number, and a row of its own on night 2 only.
std::vector<std::string> WriteNights(const fs::path& root, int count) {
  // Files left by an earlier run that stopped half way would otherwise be read as well.
  fs::remove_all(root);
  std::vector<std::string> dirs;
  for (int n = 0; n < count; ++n) {
    const fs::path dir = root / ("n" + std::to_string(n));
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything reads it.
    std::ofstream(dir / "ZOTOPAMeasure.CaseStudies.csv")
        << "Framework,TestCases,DataURL,With,Elapsed_ms,\nFw,TC,d,w," << 100 + n << ",\n"
        << (n == 2 ? "Fw,Only2,d,w,7,\n" : "");
    std::ofstream(dir / "ZOTOPAMeasure.Steps.csv")
        << "Framework,TestCases,DataURL,With,Category,Type,Name,ELPS(ms),\n";
    std::ofstream(dir / "ZOTOPAMeasure.StepsDashBoard.csv") << "Category,Type,Name,ELPS(ms),\n";
    std::ofstream(dir / "ZOTOPAMeasure.DashBoard.csv") << "\"Duration(ms)\"," << n << ",\n";
    dirs.push_back(dir.string());
  }
  return dirs;
}

TEST(LoadNights, SameHistoryOnAnyNumberOfThreads) {
  const fs::path root = fs::path(::testing::TempDir()) / "load-nights";
  const std::vector<std::string> dirs = WriteNights(root, 7);
  // 1 reads on the calling thread, 2 uses two readers, and 8 is cut to the limit of 4.
  for (int threads : {1, 2, 8}) {
    History h;
    std::vector<std::string> inputs;
    std::string error;
    ASSERT_TRUE(LoadNights(dirs, "ZOTOPAMeasure", threads, &h, &inputs, &error)) << error;
    ASSERT_EQ(h.nights(), 7) << threads;
    // 7 nights of 4 files each: 28 paths.
    ASSERT_EQ(inputs.size(), 7u * kLevelCount);
    EXPECT_NE(inputs.front().find("n6"), std::string::npos);  // newest first
    std::vector<double> series;
    const auto tc = h.FindRow(Level::kCase, JoinKey({"Fw", "TC", "d", "w"}));
    ASSERT_TRUE(tc);
    // Elapsed_ms is measure 0, and the series comes back oldest first although n6 was added first.
    h.Series(Level::kCase, *tc, 0, &series);
    EXPECT_EQ(series, (std::vector<double>{100, 101, 102, 103, 104, 105, 106})) << threads;
    EXPECT_EQ(h.Dir(0), dirs[0]);
    // TC, and Only2, which night 2 alone has.
    EXPECT_EQ(h.Rows(Level::kCase).size(), 2u);
  }
  fs::remove_all(root);
}

TEST(LoadNights, TheNewestNightThatFailsIsNamed) {
  const fs::path root = fs::path(::testing::TempDir()) / "load-nights-fail";
  const std::vector<std::string> dirs = WriteNights(root, 6);
  // The indices run oldest first, so n4 is met before n1. With two threads n1 is not even read: it
  // is fifth in turn, and a reader may take it only once three nights are added.
  fs::remove(fs::path(dirs[1]) / "ZOTOPAMeasure.Steps.csv");
  fs::remove(fs::path(dirs[4]) / "ZOTOPAMeasure.DashBoard.csv");
  for (int threads : {1, 2}) {
    History h;
    std::vector<std::string> inputs;
    std::string error;
    EXPECT_FALSE(LoadNights(dirs, "ZOTOPAMeasure", threads, &h, &inputs, &error));
    EXPECT_NE(error.find("n4"), std::string::npos) << error;
    EXPECT_EQ(h.nights(), 1) << threads;  // n5 only: nothing added after the failure
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace verdict
