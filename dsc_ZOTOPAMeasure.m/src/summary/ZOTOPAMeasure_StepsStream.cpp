// The steps tables made as the logs of a run are summed.
#include "summary/ZOTOPAMeasure_StepsStream.h"

#include <cerrno>
#include <utility>

#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

namespace {

// Bytes of lines queued for the writing thread at most: what the queue may
// add to the run's memory when the disk is slower than the summing.
constexpr size_t kQueuedBytes = size_t{4} << 20;

}  // namespace

ZOTOPAMeasure_StepsStream::ZOTOPAMeasure_StepsStream(std::string path)
    : path_(std::move(path)),
      table_(std::make_unique<ZOTOPAMeasure_StepTable>()),
      file_(std::make_unique<ZOTAtomicFile>()) {}

ZOTOPAMeasure_StepsStream::~ZOTOPAMeasure_StepsStream() {
  {
    ZOTMutexLock lock(writeMu_);
    syncAtEnd_ = false;  // the file is not put in place: no flush is due
  }
  EndWriter();
}

void ZOTOPAMeasure_StepsStream::WriteLoop() {
  for (;;) {
    ZOTOPAMeasure_StepTable::PartPtr part;
    bool sync = false;
    {
      ZOTMutexLock lock(writeMu_);
      while (queue_.empty() && !ending_) queued_.Wait(writeMu_);
      if (queue_.empty()) {
        sync = syncAtEnd_;
      } else {
        part = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
      }
    }
    if (!part) {
      // A failed flush is kept in the file: its Commit fails with it.
      if (sync && !writeError_) (void)file_->Sync();
      return;
    }
    const size_t bytes = ZOTOPAMeasure_StepTable::LineBytes(*part);
    if (!writeError_) {
      try {
        ZOTOPAMeasure_StepTable::AppendLines(*part, *file_);
      } catch (...) {
        writeError_ = std::current_exception();
      }
    }
    part.reset();  // its lines are let go here, off the summing thread
    {
      ZOTMutexLock lock(writeMu_);
      queuedBytes_ -= bytes;
      writing_ = false;
    }
    written_.SignalAll();
  }
}

void ZOTOPAMeasure_StepsStream::Queue(ZOTOPAMeasure_StepTable::PartPtr part) {
  if (!writerTried_) {
    writerTried_ = true;
    try {
      writer_ = std::thread([this] { WriteLoop(); });
    } catch (...) {
      // No thread: the lines are written here.
    }
  }
  if (writer_.joinable()) {
    const size_t bytes = ZOTOPAMeasure_StepTable::LineBytes(*part);
    bool ended = false;
    {
      ZOTMutexLock lock(writeMu_);
      while (!ending_ && queuedBytes_ > 0 && queuedBytes_ + bytes > kQueuedBytes) {
        written_.Wait(writeMu_);
      }
      ended = ending_;
      if (!ended) {
        queue_.push_back(std::move(part));
        queuedBytes_ += bytes;
      }
    }
    if (!ended) {
      queued_.SignalAll();
      return;
    }
    writer_.join();  // past the end of the logs: the file is this thread's again
  }
  if (writeError_) return;  // the file's lines stopped there; Finish throws it
  ZOTOPAMeasure_StepTable::AppendLines(*part, *file_);
}

void ZOTOPAMeasure_StepsStream::Drain() {
  if (!writer_.joinable()) return;
  bool ended = false;
  {
    ZOTMutexLock lock(writeMu_);
    while (!ending_ && (!queue_.empty() || writing_)) written_.Wait(writeMu_);
    ended = ending_;
  }
  if (ended) writer_.join();
}

void ZOTOPAMeasure_StepsStream::EndWriter() {
  if (!writer_.joinable()) return;
  {
    ZOTMutexLock lock(writeMu_);
    ending_ = true;
  }
  queued_.SignalAll();
  writer_.join();
}

void ZOTOPAMeasure_StepsStream::EndOfLogs() {
  if (!writer_.joinable()) return;
  {
    ZOTMutexLock lock(writeMu_);
    ending_ = true;
    syncAtEnd_ = true;
  }
  queued_.SignalAll();
}

void ZOTOPAMeasure_StepsStream::ReadAhead(report_ZOTOPAMeasure& report) {
  ReadAhead(report, report._CSIList);
}

void ZOTOPAMeasure_StepsStream::ReadAhead(const report_ZOTOPAMeasure& report,
                                          ZOTListValZOTechGet_var& sets) {
  try {
    ZOTOPAMeasure_StepTable::PartPtr part = table_->ReadPart(sets);
    {
      ZOTMutexLock lock(mu_);
      ahead_[&report] = std::move(part);
    }
  } catch (...) {
    return;  // Take reads the rows in the report's turn
  }
  for (int i = 1; i <= sets.Size(); ++i) {
    ZOTechGet* element = sets[i];
    if (ZOTechSet* set = element ? element->IsASet() : nullptr) set->Empty();
  }
}

void ZOTOPAMeasure_StepsStream::Take(ZOTListValZOTechGet_var& collected, int from,
                                     const report_ZOTOPAMeasure* report) {
  ZOTOPAMeasure_StepTable::PartPtr part;
  {
    ZOTMutexLock lock(mu_);
    const auto it = ahead_.find(report);
    if (it != ahead_.end()) {
      part = std::move(it->second);
      ahead_.erase(it);
    }
  }
  if (from < 1) from = 1;
  if (from > collected.Size()) return;
  try {
    if (!used_) {
      used_ = true;
      // As for a whole file: the temporary file first, then the pass, which
      // goes on (its lines going nowhere) when the file cannot be made.
      opened_ = file_->Open(ZOTUnicodeString(path_), ZOTAtomicFileOptions{.durable = true}) == 0;
      openError_ = errno;
      begun_ = table_->BeginPass(*file_);
    }
    if (begun_ && !error_) {
      if (part) {
        table_->MergePart(*part);
        Queue(std::move(part));
      } else {
        Drain();  // the file is this thread's while the writing thread is idle
        table_->FeedPass(collected, from, *file_);
      }
    }
  } catch (...) {
    error_ = std::current_exception();
  }
  // The rows are read: the sets keep none of them.
  for (int i = from; i <= collected.Size(); ++i) {
    ZOTechGet* element = collected[i];
    if (ZOTechSet* set = element ? element->IsASet() : nullptr) set->Empty();
  }
}

long ZOTOPAMeasure_StepsStream::Finish(bool& built) {
  built = false;
  EndWriter();
  if (!error_ && writeError_) error_ = writeError_;
  if (error_) {
    file_.reset();
    std::rethrow_exception(error_);
  }
  if (!begun_) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ZOTechAttributePrimaryKey FAILED ");
    const int error = !opened_ ? openError_ : file_->Error() != 0 ? file_->Error() : ECANCELED;
    file_.reset();
    errno = error;
    return -1;
  }
  built = true;
  if (!opened_) {
    file_.reset();
    errno = openError_;
    return -1;
  }
  return file_->Commit();
}
