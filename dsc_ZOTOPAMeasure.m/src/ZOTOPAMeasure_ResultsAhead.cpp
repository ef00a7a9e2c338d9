// The slaves' results read for the steps a window ahead of the summing.
#include "ZOTOPAMeasure_ResultsAhead.h"

#include <algorithm>
#include <utility>

#include "format/report_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"
#include "summary/ZOTOPAMeasure_StepsStream.h"

namespace {

// Reports a window holds per reading thread.
constexpr size_t kReportsPerThread = 2;

}  // namespace

ZOTOPAMeasure_ResultsAhead::ZOTOPAMeasure_ResultsAhead(std::vector<report_ZOTOPAMeasure*> reports,
                                                       ZOTOPAMeasure_StepsStream& steps,
                                                       int threads)
    : reports_(std::move(reports)),
      steps_(steps),
      workers_(threads),
      window_(kReportsPerThread * static_cast<size_t>(std::max(threads, 1))) {
  task_ = [this](size_t i) {
    report_ZOTOPAMeasure& report = *reports_[from_ + i];
    if (!report._PreRead) return;  // nothing read back: summed as it is
    try {
      ZOTListValZOTechGet_var sets;
      report_ZOTOPAMeasureStr::PreReadCSISets(*report._PreRead, sets);
      steps_.ReadAhead(report, sets);
    } catch (...) {
      // Short of memory: its rows are read in its turn.
    }
  };
}

ZOTOPAMeasure_ResultsAhead::~ZOTOPAMeasure_ResultsAhead() { Finish(); }

void ZOTOPAMeasure_ResultsAhead::Read(size_t from) {
  from_ = from;
  flight_ = std::min(reports_.size(), from + window_);
  workers_.Start(flight_ - from, task_);
}

void ZOTOPAMeasure_ResultsAhead::Finish() {
  if (flight_ > ready_) workers_.Wait();
  ready_ = std::max(ready_, flight_);
}

void ZOTOPAMeasure_ResultsAhead::Before(const report_ZOTOPAMeasure* report) {
  if (stopped_) return;
  if (next_ >= reports_.size() || reports_[next_] != report) {
    // Out of order: no report is summed while a thread may read it.
    Finish();
    stopped_ = true;
    return;
  }
  if (next_ >= ready_) {
    Finish();  // the window under way holds it
    if (next_ >= ready_) {
      Read(next_);  // the first window, read before the first report
      Finish();
    }
    // The next window is read while this one is summed.
    if (ready_ < reports_.size()) Read(ready_);
  }
  ++next_;
}
