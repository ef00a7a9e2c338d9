// For the verdict's tests: runs made from the text of their tables, and a
// night's tables built from its step rows, as the summary makes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Run.h"

namespace verdict::testing {

// The four tables of a run as text, each header line first; the dashboard
// holds label,value lines. A keyed table left empty has a header of key
// columns alone and no row.
struct RunTables {
  std::string cases;      // the test cases' rows
  std::string caseSteps;  // each step within each test case
  std::string steps;      // each step over the run
  std::string dashboard;
};

// The run of `dir` built from `tables` level by level, as LoadRun builds it
// from the files; a table that does not build fails the current test.
Run RunOfTables(const std::string& dir, const RunTables& tables);

// A night's tables from its step rows: step rows of the form
// "Op,T,<step>,<figures...>,<case key>", each test case's row (Elapsed_ms)
// the sum of its steps' first figure, each step's row over the run the sums
// of its figures over the test cases. Test cases keep the order they come
// in, the steps' rows over the run are in the order of their names.
class NightBuilder {
 public:
  using NumberText = std::string (*)(double);

  // `measures` are the columns of a step row's figures, the one summed into
  // the test case's row first; the steps' rows over the run carry the first
  // `totalled` of them. `number` writes every figure (std::to_string by
  // default).
  explicit NightBuilder(std::vector<std::string> measures, size_t totalled = SIZE_MAX,
                        NumberText number = nullptr);

  // One step of a test case, `caseKey` its four key cells
  // ("Framework,TestCases,DataURL,With", such as "Fw,TC1,d,w"); `figures`
  // as many as the measures.
  void AddStep(const std::string& caseKey, const std::string& step,
               const std::vector<double>& figures);

  RunTables Tables() const;
  Run Build(const std::string& dir) const { return RunOfTables(dir, Tables()); }

 private:
  std::vector<std::string> measures_;
  size_t totalled_;
  NumberText number_;
  std::string caseSteps_;
  std::vector<std::string> caseOrder_;
  std::map<std::string, double> caseTotals_;
  std::map<std::string, std::vector<double>> stepTotals_;
};

}  // namespace verdict::testing
