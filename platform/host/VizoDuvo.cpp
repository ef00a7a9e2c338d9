// The host's site: input files, their reports, the passes over them and a
// bounded pool of worker threads that run reports' StartProcess.
#include "VizoDuvo.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "VizoDuvoReport.h"
#include "ZOTConsole.h"
#include "ZOTError.h"

VizoDuvo::VizoDuvo() = default;

VizoDuvo::~VizoDuvo() {
  WaitEndRunning();
  // The reports left, one at a time and without a list: nothing here may
  // allocate (a destructor that throws ends the process). Each destructor
  // calls Forget, which takes mu_: not held across the delete.
  for (size_t i = 0;;) {
    VizoDuvoReport* r = nullptr;
    {
      ZOTMutexLock lock(mu_);
      for (; i < reports_.size() && r == nullptr; ++i)
        if (reports_[i] && !forgotten_[i]) r = reports_[i];
    }
    if (r == nullptr) break;
    delete r;
  }
}

void VizoDuvo::AddFile(const ZOTUnicodeString& fullPath) {
  files_.push_back(std::make_unique<VizoDuvoFile>(fullPath));
  // The file's entry is made with it: the passes then allocate nothing of
  // their own, and a run short of memory fails here, before any log is read.
  try {
    ZOTMutexLock lock(mu_);
    reports_.push_back(nullptr);
    forgotten_.push_back(false);
    queued_.push_back(false);
    failed_.push_back(false);
    caseStudy_.push_back(false);
    ended_.push_back(false);
  } catch (const std::bad_alloc&) {
    reports_.resize(files_.size() - 1);
    forgotten_.resize(files_.size() - 1);
    queued_.resize(files_.size() - 1);
    failed_.resize(files_.size() - 1);
    caseStudy_.resize(files_.size() - 1);
    ended_.resize(files_.size() - 1);
    files_.pop_back();
    throw;
  }
}

long VizoDuvo::Run(VizoDuvoOper* oper, VizoDuvoCallback callback) {
  if (!oper || !callback) return 1;
  const bool firstPass = !reportsMade_;
  if (!reportsMade_) {
    reportsMade_ = true;
    for (size_t i = 0; i < files_.size(); ++i) {
      VizoDuvoReport* r = oper->CreateReport(files_[i].get());
      if (r) {
        r->SetSite(this);
        r->SetSiteIndex(i);
      } else {
        // The callback gets the null report and fails it; this names the file.
        ZOTConsolePrintf("<* VizoDuvo->CreateReport  FAILED \"%s\"\n", FileName(i));
      }
      ZOTMutexLock lock(mu_);
      reports_[i] = r;
    }
  }
  long result = 0;
  const size_t n = files_.size();
  for (size_t i = 0; i < n; ++i) {
    VizoDuvoReport* r;
    {
      ZOTMutexLock lock(mu_);
      if (forgotten_[i]) continue;
      r = reports_[i];
    }
    // The callback may destroy the report (the clean pass does): Forget
    // then marks its entry, so no lock is held across the call. A callback
    // short of memory fails its file, and the pass goes on with the next.
    long rc;
    try {
      rc = callback(oper, r);
    } catch (const std::bad_alloc&) {
      ZOTConsolePrintf("<* VizoDuvo->Run  out of memory on \"%s\"\n", FileName(i));
      rc = 1;
    }
    if (rc != 0) {
      failures_.fetch_add(1);
      ZOTMutexLock lock(mu_);
      failed_[i] = true;
      result = 1;
    }
    if (firstPass) {
      bool handedOver;
      {
        ZOTMutexLock lock(mu_);
        handedOver = queued_[i];
      }
      if (!handedOver) FileDone();
    }
    if (removeStreams_) StreamUsed(i, firstPass);
  }
  return result;
}

const char* VizoDuvo::FileName(size_t i) const { return files_[i]->FullPath().CastToCharPtr(); }

std::vector<VizoDuvoReport*> VizoDuvo::Reports() const {
  std::vector<VizoDuvoReport*> out;
  ZOTMutexLock lock(mu_);
  out.reserve(reports_.size());
  for (size_t i = 0; i < reports_.size(); ++i)
    if (reports_[i] && !forgotten_[i]) out.push_back(reports_[i]);
  return out;
}

void VizoDuvo::StreamUsed(size_t i, bool firstPass) {
  VizoDuvoReport* r;
  {
    ZOTMutexLock lock(mu_);
    if (forgotten_[i] || reports_[i] == nullptr) return;  // destroyed by its callback
    if (queued_[i] && (firstPass || !ended_[i])) return;  // its worker's result is still to come
    r = reports_[i];
  }
  r->RemoveReportTemporaryFile();
}

int VizoDuvo::IndexOf(const VizoDuvoReport* report) const {
  if (!report) return -1;
  // Asked once or more per log, from every worker under the lock: by the
  // report's own index, not by a search over the run's reports.
  const size_t i = report->SiteIndex();
  if (i < reports_.size() && reports_[i] == report && !forgotten_[i]) return static_cast<int>(i);
  return -1;
}

void VizoDuvo::CountFailure(const VizoDuvoReport* report) {
  failures_.fetch_add(1);
  ZOTMutexLock lock(mu_);
  if (int i = IndexOf(report); i >= 0) {
    failed_[static_cast<size_t>(i)] = true;
  } else {
    otherFailures_.fetch_add(1);
  }
}

void VizoDuvo::NoteCaseStudy(const VizoDuvoReport* report) {
  ZOTMutexLock lock(mu_);
  if (int i = IndexOf(report); i >= 0) caseStudy_[static_cast<size_t>(i)] = true;
}

std::vector<ZOTUnicodeString> VizoDuvo::FailedFiles() const {
  std::vector<ZOTUnicodeString> out;
  ZOTMutexLock lock(mu_);
  for (size_t i = 0; i < failed_.size(); ++i) {
    if (!failed_[i]) continue;
    out.emplace_back();
    files_[i]->GetFileName(out.back());
  }
  return out;
}

std::vector<ZOTUnicodeString> VizoDuvo::FilesWithoutCaseStudy() const {
  std::vector<ZOTUnicodeString> out;
  if (!reportsMade_) return out;  // no log was read yet
  ZOTMutexLock lock(mu_);
  for (size_t i = 0; i < caseStudy_.size(); ++i) {
    if (caseStudy_[i]) continue;
    out.emplace_back();
    files_[i]->GetFileName(out.back());
  }
  return out;
}

void VizoDuvo::FileDone() {
  int done;
  {
    ZOTMutexLock lock(mu_);
    done = ++done_;
  }
  if (progress_) progress_(done, static_cast<int>(files_.size()));
}

long VizoDuvo::SetRunningNbMax(unsigned n) {
  ZOTMutexLock lock(mu_);
  maxRunning_ = n < 1 ? 1 : n;
  cv_.SignalAll();
  return 0;
}

long VizoDuvo::ExecuteProcess(VizoDuvoReport* report) {
  if (!report) return 1;
  return report->CreateThreadAndRun(this);
}

bool VizoDuvo::EnsureWorker() {
  // A new thread only when the waiting ones cannot take the queue.
  size_t waiting = workers_.size() - busy_;
  if (waiting < queue_.size() && workers_.size() < maxRunning_) {
    try {
      workers_.emplace_back(&VizoDuvo::WorkerLoop, this);
    } catch (const std::system_error&) {
      return !workers_.empty();  // no thread at all would ever take it
    }
  }
  return true;
}

long VizoDuvo::QueueWorker(VizoDuvoReport* report) {
  if (!report) return 1;
  ZOTMutexLock lock(mu_);
  Job job;
  job.report = report;
  queue_.push_back(std::move(job));
  if (!EnsureWorker()) {
    queue_.pop_back();
    return 1;
  }
  // Its end is reported by the worker, not by the pass.
  if (int i = IndexOf(report); i >= 0) queued_[static_cast<size_t>(i)] = true;
  cv_.Signal();
  return 0;
}

long VizoDuvo::HoldForWorker(VizoDuvoReport* report) {
  ZOTMutexLock lock(mu_);
  const int i = IndexOf(report);
  if (i < 0) return 1;
  queued_[static_cast<size_t>(i)] = true;
  return 0;
}

long VizoDuvo::QueueBatch(std::vector<VizoDuvoReport*> reports, VizoDuvoBatchJob run) {
  if (reports.empty() || !run) return 1;
  ZOTMutexLock lock(mu_);
  Job job;
  job.batch = std::move(reports);
  job.run = std::move(run);
  queue_.push_back(std::move(job));
  if (!EnsureWorker()) {
    queue_.pop_back();
    return 1;
  }
  for (VizoDuvoReport* r : queue_.back().batch)
    if (int i = IndexOf(r); i >= 0) queued_[static_cast<size_t>(i)] = true;
  cv_.Signal();
  return 0;
}

void VizoDuvo::RunJob(Job& job) {
  // Nothing thrown may end the thread (that would end the process): a job
  // left by an exception fails every report it had.
  auto guarded = [](const auto& work) {
    try {
      work();
      return true;
    } catch (const ZOTError& e) {
      ZOTError::Flush(e);
    } catch (const std::exception& e) {
      std::printf("<* VizoDuvo worker: %s\n", e.what());
      std::fflush(stdout);
    } catch (...) {
      std::printf("<* VizoDuvo worker: unknown exception\n");
      std::fflush(stdout);
    }
    return false;
  };
  std::vector<VizoDuvoReport*> reports;
  std::vector<long> results;
  const bool batchJob = job.report == nullptr;
  if (job.report) {
    long rc = 1;
    guarded([&] { rc = job.report->StartProcess(); });
    reports.push_back(job.report);
    results.push_back(rc);
  } else {
    reports = std::move(job.batch);
    if (!guarded([&] { results = job.run(reports); })) results.clear();
  }
  for (size_t k = 0; k < reports.size(); ++k) {
    if (batchJob && EndedAlready(reports[k])) continue;  // counted by ReportEnded
    // A result the job did not give is a failure.
    if (k >= results.size() || results[k] != 0) CountFailure(reports[k]);
    FileDone();
  }
  ZOTMutexLock lock(mu_);
  for (VizoDuvoReport* r : reports)
    if (int i = IndexOf(r); i >= 0) ended_[static_cast<size_t>(i)] = true;
}

bool VizoDuvo::EndedAlready(const VizoDuvoReport* report) const {
  ZOTMutexLock lock(mu_);
  const int i = IndexOf(report);
  return i >= 0 && ended_[static_cast<size_t>(i)];
}

long VizoDuvo::ReportEnded(VizoDuvoReport* report, long result) {
  {
    ZOTMutexLock lock(mu_);
    const int i = IndexOf(report);
    if (i < 0 || !queued_[static_cast<size_t>(i)] || ended_[static_cast<size_t>(i)]) return 1;
    ended_[static_cast<size_t>(i)] = true;
  }
  if (result != 0) CountFailure(report);
  FileDone();
  return 0;
}

// Takes jobs from the queue, at most maxRunning_ running at once, until
// WaitEndRunning says stop and the queue is empty.
void VizoDuvo::WorkerLoop() {
  mu_.Lock();
  for (;;) {
    while (!((!queue_.empty() && busy_ < maxRunning_) || stopping_)) cv_.Wait(mu_);
    if (queue_.empty() || busy_ >= maxRunning_) {
      if (stopping_ && queue_.empty()) break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    mu_.Unlock();
    RunJob(job);
    mu_.Lock();
    --busy_;
    idle_.SignalAll();
    cv_.Signal();
  }
  mu_.Unlock();
}

long VizoDuvo::WaitEndRunning() {
  std::vector<std::thread> done;
  {
    ZOTMutexLock lock(mu_);
    while (!(queue_.empty() && busy_ == 0)) idle_.Wait(mu_);
    stopping_ = true;
    cv_.SignalAll();
    done.swap(workers_);
  }
  for (std::thread& t : done) t.join();
  ZOTMutexLock lock(mu_);
  stopping_ = false;
  return 0;
}

void VizoDuvo::Forget(VizoDuvoReport* report) {
  if (!report) return;
  ZOTMutexLock lock(mu_);
  for (size_t i = 0; i < reports_.size(); ++i) {
    if (reports_[i] == report && !forgotten_[i]) {
      forgotten_[i] = true;
      break;
    }
  }
  // A destroyed report must not reach a worker.
  for (auto it = queue_.begin(); it != queue_.end();) {
    std::vector<VizoDuvoReport*>& batch = it->batch;
    batch.erase(std::remove(batch.begin(), batch.end(), report), batch.end());
    if (it->report == report || (it->report == nullptr && batch.empty()))
      it = queue_.erase(it);
    else
      ++it;
  }
  idle_.SignalAll();
}
