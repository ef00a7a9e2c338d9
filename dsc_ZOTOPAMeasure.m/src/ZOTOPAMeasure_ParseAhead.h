// Parses the logs of an in-process run ahead of their turn, on a few threads:
// when the per-file callback reaches a log, its stream file is written, its
// cache copy made and the stream read back into its report, and the callback
// has only to print and sum (with the run's steps streamed, the log's
// ".Steps.csv" lines and step sums are read on the parsing thread too, and
// held with its results). Each parse holds its console lines until Finish
// prints them in the log's turn, and the cache copies of logs that may share
// a cached name are made in log order, so the console and every output read
// as if one thread had parsed the logs one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ZOTMutex.h"
#include "ZOTOPAMeasure_CacheTurn.h"

class report_ZOTOPAMeasure;
class ZOTOPAMeasure_ParseAhead;

// A log's turn for its cache copy. A cached name ends with the log's file
// name, so only logs whose file names end one with the other may share one;
// the copies of those are made in log order (Wait returns once the previous
// such log's copy is made, Done lets the next one go), the others at once.
// Done without Wait waits first.
class ZOTOPAMeasure_LogTurn final : public ZOTOPAMeasure_CacheTurn {
 public:
  void Wait() override;
  void Done() override;

  static constexpr size_t kNone = SIZE_MAX;

 private:
  friend class ZOTOPAMeasure_ParseAhead;
  ZOTOPAMeasure_ParseAhead* ahead_ = nullptr;
  size_t index_ = 0;
  size_t after_ = kNone;  // the previous log whose copy must be made first
  bool done_ = false;
};

// For the file names of a run's logs: whether each may share its cached name
// with another log's, that is whether another file name is the same or ends
// with "_" and this one, or this one ends with "_" and the other.
std::vector<char> ZOTOPAMeasure_MayShareCachedName(const std::vector<std::string>& fileNames);

class ZOTOPAMeasure_ParseAhead {
 public:
  // `reports` in the order their callbacks come. Parses logs of at most
  // `bytes` in all at once (one log at least, whatever its size): a parse
  // holds a few times its log in memory, and each thread's allocator keeps
  // the room of its largest parse. So the threads are as many as logs of
  // the mean size fit in `bytes`, at least 2 and at most `maxThreads`; a
  // parse starts only while the logs started and not yet finished (being
  // parsed, or parsed and holding their results until their turn) and its
  // own fit in `bytes` (or no such log is held), and at most 2 logs per
  // thread (16 at least) past the last one finished. A thread that cannot
  // be started is done without. `afterParse`, when given, is called on the
  // parsing thread for each report that holds its results once parsed (it
  // must not throw).
  ZOTOPAMeasure_ParseAhead(std::vector<report_ZOTOPAMeasure*> reports, int maxThreads, size_t bytes,
                           std::function<void(report_ZOTOPAMeasure&)> afterParse = {});
  // Starts no more parses, lets those under way end, joins the threads; the
  // lines of parses never finished are not printed.
  ~ZOTOPAMeasure_ParseAhead();
  ZOTOPAMeasure_ParseAhead(const ZOTOPAMeasure_ParseAhead&) = delete;
  ZOTOPAMeasure_ParseAhead& operator=(const ZOTOPAMeasure_ParseAhead&) = delete;

  int Threads() const { return static_cast<int>(threads_.size()); }

  // For a report of the run: waits for its parse, prints the lines it held,
  // gives RunSlave's result and returns true (what the parse threw is thrown
  // here). False, touching nothing, for a report it does not hold or when no
  // thread runs: the caller parses the report itself.
  bool Finish(report_ZOTOPAMeasure* report, long& result);

 private:
  friend class ZOTOPAMeasure_LogTurn;
  struct LogAhead {
    report_ZOTOPAMeasure* report = nullptr;
    ZOTOPAMeasure_LogTurn turn;
    std::string lines;  // the console lines the parse held
    long result = 0;
    std::exception_ptr error;
    int64_t bytes = 0;  // the log's size
    // lines, result and error are the parsing thread's until it marks the
    // log parsed (parsed_, under mu_); Finish reads them after that.
  };
  void Loop();
  void Parse(LogAhead& log);
  // True when log next_ may start: within the window past the last log
  // finished, and within the byte bound (or nothing is being parsed).
  bool MayStart() const ZOT_REQUIRES(mu_);
  // Marks the logs before `end` finished: their bytes no longer count.
  void FinishUpTo(size_t end) ZOT_REQUIRES(mu_);

  std::vector<LogAhead> logs_;
  std::unordered_map<const report_ZOTOPAMeasure*, size_t> index_;
  const int64_t bytes_;
  const std::function<void(report_ZOTOPAMeasure&)> afterParse_;
  size_t window_ = 1;
  ZOTMutex mu_;
  ZOTCondVar work_;                                   // a parse may start, or stop_
  ZOTCondVar done_;                                   // a parse ended
  ZOTCondVar copied_;                                 // a cache copy's turn passed
  std::vector<char> parsed_ ZOT_GUARDED_BY(mu_);      // parsed_[i]: log i's parse ended
  std::vector<char> turnPassed_ ZOT_GUARDED_BY(mu_);  // log i's cache turn passed
  size_t next_ ZOT_GUARDED_BY(mu_) = 0;               // the next log to parse
  size_t finished_ ZOT_GUARDED_BY(mu_) = 0;           // logs before it are finished
  // Bytes of the logs started and not yet finished: being parsed, or parsed
  // and holding their results until their turn.
  int64_t held_ ZOT_GUARDED_BY(mu_) = 0;
  bool stop_ ZOT_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};
