// The slaves' results read for the steps a window ahead of the summing: out
// of process, the end-of-process pass sums the reports one after the other,
// and the CSI rows of the next ones (as their streams were read back) are
// read for the steps on other threads meanwhile, as the parse ahead does in
// process. At most two windows of reports (two reports a thread each) hold
// rows read ahead.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "util/ZOTOPAMeasure_Workers.h"

class ZOTOPAMeasure_StepsStream;
class report_ZOTOPAMeasure;

class ZOTOPAMeasure_ResultsAhead {
 public:
  // `reports`: those the pass will sum, in its order; `threads` (2 or more)
  // read, the caller's included.
  ZOTOPAMeasure_ResultsAhead(std::vector<report_ZOTOPAMeasure*> reports,
                             ZOTOPAMeasure_StepsStream& steps, int threads);
  // Waits for the reads under way.
  ~ZOTOPAMeasure_ResultsAhead();
  ZOTOPAMeasure_ResultsAhead(const ZOTOPAMeasure_ResultsAhead&) = delete;
  ZOTOPAMeasure_ResultsAhead& operator=(const ZOTOPAMeasure_ResultsAhead&) = delete;

  // Called before `report` is summed: returns once no thread reads its rows
  // any more (read, or left to its turn). A report out of the pass's order
  // stops the reading ahead.
  void Before(const report_ZOTOPAMeasure* report);

 private:
  void Read(size_t from);
  void Finish();

  std::vector<report_ZOTOPAMeasure*> reports_;
  ZOTOPAMeasure_StepsStream& steps_;
  ZOTOPAMeasure_Workers workers_;
  size_t window_;
  size_t next_ = 0;    // the next report the pass sums
  size_t ready_ = 0;   // reports before it are read
  size_t flight_ = 0;  // [ready_, flight_) are being read
  size_t from_ = 0;    // the first report of the window being read
  bool stopped_ = false;
  std::function<void(size_t)> task_;
};
