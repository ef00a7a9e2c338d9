// For the verdict's tests: a run made from text, with a test-case table of
// its own and step tables that have their header only.
#pragma once

#include <string>

#include "Run.h"
#include "testing/Night.h"

namespace verdict::testing {

// `caseCsv` is the .CaseStudies.csv text, its header line first; the
// dashboard holds `dashboardCsv` (label, value lines).
inline Run CaseTableRun(const std::string& dir, const std::string& caseCsv,
                        const std::string& dashboardCsv = "") {
  RunTables tables;
  tables.cases = caseCsv;
  tables.dashboard = dashboardCsv;
  return RunOfTables(dir, tables);
}

}  // namespace verdict::testing
