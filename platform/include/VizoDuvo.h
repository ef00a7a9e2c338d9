// VizoDuvo: the host's site: the input files of a run, its output and
// reference directories, its passes and its worker threads.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "VizoDuvoFile.h"
#include "VizoDuvoOper.h"
#include "ZOTMutex.h"
#include "ZOTUnicodeString.h"

class VizoDuvoReport;

// A worker's job over several reports at once (one slave process for a
// batch of logs): called once with those of its reports that still exist, in
// the order queued, it returns one result per report given (0 for success).
using VizoDuvoBatchJob = std::function<std::vector<long>(const std::vector<VizoDuvoReport*>&)>;

class VizoDuvo {
 public:
  VizoDuvo();
  ~VizoDuvo();  // waits for running workers, destroys remaining reports
  VizoDuvo(const VizoDuvo&) = delete;
  VizoDuvo& operator=(const VizoDuvo&) = delete;

  ZOTUnicodeString _OutputDirectory;     // where summary files and Cache/ go
  ZOTUnicodeString _ReferenceDirectory;  // the reference run's directory
  unsigned char _HasReference = 0;       // a reference run is given

  // Adds an input file; files are visited in the order added. Throws
  // std::bad_alloc, with nothing added, when memory is short.
  void AddFile(const ZOTUnicodeString& fullPath);
  int NbFiles() const { return static_cast<int>(files_.size()); }

  // Calls `callback` once per file with its report, in file order, on the
  // calling thread. Reports are made through oper->CreateReport at the first
  // pass (a null report is passed as it is) and kept until destroyed; a
  // destroyed report is skipped by later passes. Returns 0 when every
  // callback returned 0, else 1. Failed callbacks are counted (FailureCount),
  // and so is a callback left by std::bad_alloc, after a line that names
  // its file; the pass then goes on. A report that cannot be made is named
  // in a line too.
  long Run(VizoDuvoOper* oper, VizoDuvoCallback callback);
  // The reports that passes hand to their callbacks, in file order: those
  // made at the first pass (none before it), without null ones and those
  // destroyed since.
  std::vector<VizoDuvoReport*> Reports() const;
  // With true, a report's stream file is removed as soon as a pass has
  // used it: after the report's callback in the first pass when it was not
  // handed to a worker (it was parsed and read back in the callback), else
  // after its callback in a later pass once its worker had ended (the pass
  // that reads the worker's result back). So the run's directory holds only
  // the streams still to be read. Off by default: every stream file stays
  // until the run's directory is removed.
  void SetRemoveStreamsAfterUse(bool remove) { removeStreams_ = remove; }
  bool RemovesStreamsAfterUse() const { return removeStreams_; }
  // At most `n` (at least 1) workers run at once. Returns 0.
  long SetRunningNbMax(unsigned n);
  // Hands the report to report->CreateThreadAndRun(this). Returns its result.
  long ExecuteProcess(VizoDuvoReport* report);
  // Queues a worker that will call report->StartProcess(); a non-zero result
  // is counted as a failure. Returns 0.
  long QueueWorker(VizoDuvoReport* report);
  // Marks the report as handed to a worker now, its job to be queued later
  // by QueueBatch: the pass that holds it leaves its stream and its end to
  // that job. Returns 0, or 1 for a report the site does not know.
  long HoldForWorker(VizoDuvoReport* report);
  // Queues one worker job for `reports` (held or not): it counts as one of
  // the running workers; each report's result counts as that report's own,
  // as if it had had its own worker (a failure, its end, its progress).
  // Returns 0, or 1 when no worker thread can be had (nothing is queued).
  long QueueBatch(std::vector<VizoDuvoReport*> reports, VizoDuvoBatchJob job);
  // From a batch job, for one of its reports whose work ended before the
  // job's: counts the report's result now, as the job's end would (a
  // failure, its end, its progress), so that the progress moves log by log;
  // the job's result for it is then not counted again. Returns 0, or 1 for
  // a report the site does not know or whose end was counted already.
  long ReportEnded(VizoDuvoReport* report, long result);
  // Batch size for out-of-process runs, set by the host program: 0 asks the
  // operator to choose, N >= 1 puts N logs in each slave process. The site
  // itself does nothing with it.
  void SetBatchSize(int n) { batchSize_ = n < 0 ? 0 : n; }
  int BatchSize() const { return batchSize_; }
  // Returns when every queued worker has ended. Returns 0.
  long WaitEndRunning();
  // Despite its name: non-zero when the site is usable (it has an output
  // directory), 0 otherwise. Summary and differential output go on only
  // when it is non-zero.
  long IsEmpty() const { return _OutputDirectory.IsEmpty() ? 0 : 1; }

  // Callbacks and workers that returned non-zero, and failures counted by
  // the operator, over the site's life.
  int FailureCount() const { return failures_.load(); }
  // Counts a failure; with the report of a file, that file also counts as
  // failed (FailedFiles).
  void CountFailure(const VizoDuvoReport* report = nullptr);
  // Failures counted without a file's report (output files, passes).
  int OtherFailureCount() const { return otherFailures_.load(); }
  // Notes that the report's file named a test case.
  void NoteCaseStudy(const VizoDuvoReport* report);
  // The files (full paths, in file order) that failed, and those that named
  // no test case.
  std::vector<ZOTUnicodeString> FailedFiles() const;
  std::vector<ZOTUnicodeString> FilesWithoutCaseStudy() const;

  // Called, from the calling thread or a worker, each time a file's work has
  // ended: the per-file callback of the first pass, unless it handed the
  // report to a worker, or else that worker. Arguments: files done, files.
  // Set before the first pass; the function must be safe to call from any
  // thread.
  void SetProgress(std::function<void(int, int)> progress) { progress_ = std::move(progress); }

  // Called by a report's destructor.
  void Forget(VizoDuvoReport* report);

 private:
  // A queued worker job: one report's StartProcess, or a batch job.
  struct Job {
    VizoDuvoReport* report = nullptr;    // the single report, or null
    std::vector<VizoDuvoReport*> batch;  // a batch job's reports
    VizoDuvoBatchJob run;
  };
  void WorkerLoop();
  // Runs a job on a worker thread (mu_ not held) and reports each of its
  // reports' end.
  void RunJob(Job& job);
  // Starts a worker thread when the waiting ones cannot take the queue;
  // false when none can be had at all.
  bool EnsureWorker() ZOT_REQUIRES(mu_);
  // The index of `report` among the files, or -1.
  int IndexOf(const VizoDuvoReport* report) const ZOT_REQUIRES(mu_);
  // True once the report's end was counted (ReportEnded or its job's end).
  bool EndedAlready(const VizoDuvoReport* report) const ZOT_EXCLUDES(mu_);
  void FileDone();
  // The full path of file i, for a failure line (no copy is made).
  const char* FileName(size_t i) const;
  // The stream removal of SetRemoveStreamsAfterUse, after file i's callback.
  void StreamUsed(size_t i, bool firstPass);

  std::vector<std::unique_ptr<VizoDuvoFile>> files_;
  mutable ZOTMutex mu_;
  // One entry per file, in file order: the report made for it (null when
  // CreateReport gave none) and whether it was destroyed since.
  std::vector<VizoDuvoReport*> reports_ ZOT_GUARDED_BY(mu_);
  std::vector<bool> forgotten_ ZOT_GUARDED_BY(mu_);
  std::vector<bool> queued_ ZOT_GUARDED_BY(mu_);     // handed to a worker
  std::vector<bool> failed_ ZOT_GUARDED_BY(mu_);     // the file failed
  std::vector<bool> caseStudy_ ZOT_GUARDED_BY(mu_);  // the file named a test case
  std::vector<bool> ended_ ZOT_GUARDED_BY(mu_);      // its worker has ended
  bool reportsMade_ = false;
  bool removeStreams_ = false;
  int batchSize_ = 1;
  std::atomic<int> failures_{0};
  std::atomic<int> otherFailures_{0};
  std::function<void(int, int)> progress_;
  int done_ ZOT_GUARDED_BY(mu_) = 0;

  ZOTCondVar cv_;    // work queued, or stopping_
  ZOTCondVar idle_;  // a worker finished a report
  std::deque<Job> queue_ ZOT_GUARDED_BY(mu_);
  std::vector<std::thread> workers_ ZOT_GUARDED_BY(mu_);
  unsigned maxRunning_ ZOT_GUARDED_BY(mu_) = 1;
  unsigned busy_ ZOT_GUARDED_BY(mu_) = 0;  // workers inside StartProcess
  bool stopping_ ZOT_GUARDED_BY(mu_) = false;
};
