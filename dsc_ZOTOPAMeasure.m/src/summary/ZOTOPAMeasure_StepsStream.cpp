// The steps tables made as the logs of a run are summed.
#include "summary/ZOTOPAMeasure_StepsStream.h"

#include <cerrno>
#include <utility>

#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

ZOTOPAMeasure_StepsStream::ZOTOPAMeasure_StepsStream(std::string path)
    : path_(std::move(path)),
      table_(std::make_unique<ZOTOPAMeasure_StepTable>()),
      file_(std::make_unique<ZOTAtomicFile>()) {}

void ZOTOPAMeasure_StepsStream::ReadAhead(report_ZOTOPAMeasure& report) {
  try {
    ZOTOPAMeasure_StepTable::PartPtr part = table_->ReadPart(report._CSIList);
    {
      ZOTMutexLock lock(mu_);
      ahead_[&report] = std::move(part);
    }
  } catch (...) {
    return;  // Take reads the rows in the report's turn
  }
  for (int i = 1; i <= report._CSIList.Size(); ++i) {
    ZOTechGet* element = report._CSIList[i];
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
        table_->MergePart(*part, *file_);
      } else {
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
