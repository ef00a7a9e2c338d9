// For the verdict's tests: a run made from text, with a test-case table of
// its own and step tables that have their header only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Run.h"

namespace verdict::testing {

// `caseCsv` is the .CaseStudies.csv text, its header line first; the
// dashboard holds `dashboardCsv` (label, value lines).
inline Run CaseTableRun(const std::string& dir, const std::string& caseCsv,
                        const std::string& dashboardCsv = "") {
  Run run;
  run.dir = dir;
  std::string error;
  for (const LevelSpec& spec : Levels()) {
    CsvTable csv;
    if (spec.level == Level::kCase)
      ParseSummaryText(caseCsv, true, &csv);
    else if (spec.level == Level::kDashBoard)
      ParseSummaryText(dashboardCsv, false, &csv);
    else
      ParseSummaryText("Framework,TestCases,DataURL,With,Category,Type,Name,\n", true, &csv);
    EXPECT_TRUE(BuildLevelTable(spec, csv, &run.levels[static_cast<int>(spec.level)], &error))
        << error;
  }
  return run;
}

}  // namespace verdict::testing
