#include "ZOTOPAMeasure_ParseAhead.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "ZOTConsole.h"
#include "ZOTFile.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "stream/report_ZOTOPAMeasureStr.h"

void ZOTOPAMeasure_LogTurn::Wait() {
  if (after_ == kNone) return;
  ZOTMutexLock lock(ahead_->mu_);
  while (!ahead_->turnPassed_[after_]) ahead_->copied_.Wait(ahead_->mu_);
}

void ZOTOPAMeasure_LogTurn::Done() {
  if (done_) return;
  Wait();
  done_ = true;
  {
    ZOTMutexLock lock(ahead_->mu_);
    ahead_->turnPassed_[index_] = 1;
  }
  ahead_->copied_.SignalAll();
}

std::vector<char> ZOTOPAMeasure_MayShareCachedName(const std::vector<std::string>& fileNames) {
  std::vector<char> may(fileNames.size(), 0);
  std::unordered_map<std::string_view, std::vector<size_t>> byName;
  byName.reserve(fileNames.size());
  for (size_t i = 0; i < fileNames.size(); ++i) byName[fileNames[i]].push_back(i);
  for (size_t i = 0; i < fileNames.size(); ++i) {
    const std::string_view name = fileNames[i];
    // The whole name, then each of its ends that follows a "_".
    for (size_t at = 0;;) {
      const auto it = byName.find(name.substr(at));
      if (it != byName.end()) {
        for (const size_t j : it->second) {
          if (j == i) continue;
          may[i] = 1;
          may[j] = 1;
        }
      }
      const size_t underscore = name.find('_', at);
      if (underscore == std::string_view::npos) break;
      at = underscore + 1;
    }
  }
  return may;
}

namespace {

// The size of the log at `path`; 0 when it cannot be had (the parse says why).
int64_t LogBytes(const ZOTUnicodeString& path) {
  ZOTFileInfo info;
  return ZOTGetFileInfo(path, info) == 0 && info.size > 0 ? info.size : 0;
}

// The file name of the log at `path` as its cached name ends with it; the
// whole path when it has none (such a log shares with no other).
std::string FileNameOf(const ZOTUnicodeString& path) {
  ZOTUnicodeString directory;
  ZOTUnicodeString fileName;
  if (ZOTSplitPathEx(&path, directory, fileName) < 0) return path.Str();
  return fileName.Str();
}

// Logs parsed ahead per thread, past the last one finished, and at least:
// with few threads, one large log would otherwise hold the others back
// while its parse ends (the byte bound still holds).
constexpr size_t kWindowPerThread = 2;
constexpr size_t kMinWindow = 16;

}  // namespace

ZOTOPAMeasure_ParseAhead::ZOTOPAMeasure_ParseAhead(
    std::vector<report_ZOTOPAMeasure*> reports, int maxThreads, size_t bytes,
    std::function<void(report_ZOTOPAMeasure&)> afterParse)
    : logs_(reports.size()),
      bytes_(static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX))),
      afterParse_(std::move(afterParse)),
      parsed_(reports.size(), 0),
      turnPassed_(reports.size(), 0) {
  int64_t total = 0;
  std::vector<std::string> fileNames;
  fileNames.reserve(reports.size());
  for (size_t i = 0; i < reports.size(); ++i) {
    LogAhead& log = logs_[i];
    log.report = reports[i];
    log.turn.ahead_ = this;
    log.turn.index_ = i;
    ZOTUnicodeString path;
    reports[i]->GetFileName(path);
    log.bytes = LogBytes(path);
    fileNames.push_back(FileNameOf(path));
    total += log.bytes;
    index_.emplace(reports[i], i);
  }
  // The copies of logs that may share a cached name wait for each other's,
  // in log order; the others need no turn.
  const std::vector<char> mayShare = ZOTOPAMeasure_MayShareCachedName(fileNames);
  size_t previous = ZOTOPAMeasure_LogTurn::kNone;
  for (size_t i = 0; i < logs_.size(); ++i) {
    if (!mayShare[i]) continue;
    logs_[i].turn.after_ = previous;
    previous = i;
  }
  const int64_t mean =
      logs_.empty() ? 1 : std::max<int64_t>(1, total / static_cast<int64_t>(logs_.size()));
  const int threads = static_cast<int>(
      std::clamp<int64_t>(bytes_ / mean, std::min(2, maxThreads), std::max(0, maxThreads)));
  window_ = std::max(kMinWindow, kWindowPerThread * static_cast<size_t>(std::max(1, threads)));
  // Room first: a thread once started is never lost to a growing vector.
  try {
    threads_.reserve(static_cast<size_t>(threads));
  } catch (const std::bad_alloc&) {
    return;  // no thread: the callback parses each log itself
  }
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none the callback parses each log itself
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

ZOTOPAMeasure_ParseAhead::~ZOTOPAMeasure_ParseAhead() {
  {
    ZOTMutexLock lock(mu_);
    stop_ = true;
  }
  work_.SignalAll();
  for (std::thread& t : threads_) t.join();
}

bool ZOTOPAMeasure_ParseAhead::MayStart() const {
  if (next_ >= logs_.size() || next_ >= finished_ + window_) return false;
  return held_ == 0 || logs_[next_].bytes <= bytes_ - held_;
}

void ZOTOPAMeasure_ParseAhead::FinishUpTo(size_t end) {
  for (; finished_ < end; ++finished_) {
    if (finished_ < next_) held_ -= logs_[finished_].bytes;
  }
}

void ZOTOPAMeasure_ParseAhead::Loop() {
  for (;;) {
    size_t i;
    {
      ZOTMutexLock lock(mu_);
      while (!stop_ && !MayStart()) work_.Wait(mu_);
      if (stop_) return;
      i = next_++;
      if (i >= finished_) held_ += logs_[i].bytes;
    }
    Parse(logs_[i]);
    {
      ZOTMutexLock lock(mu_);
      parsed_[i] = 1;
    }
    done_.SignalAll();
    work_.SignalAll();  // the bytes it held may let the next parse start
  }
}

void ZOTOPAMeasure_ParseAhead::Parse(LogAhead& log) {
  report_ZOTOPAMeasure& report = *log.report;
  try {
    log.lines.reserve(4096);  // room for the usual lines, and for an out-of-memory one
  } catch (const std::bad_alloc&) {
  }
  try {
    ZOTConsoleHold hold(log.lines);
    log.result = oper_ZOTOPAMeasure::RunSlave(&report, &log.turn);
    if (!report._HandedOver) {
      report_ZOTOPAMeasureStr::ReadBackAhead(report);
    } else if (afterParse_) {
      afterParse_(report);
    }
  } catch (...) {
    log.error = std::current_exception();
  }
  // A parse that ended before its cache step lets the later copies go.
  log.turn.Done();
}

bool ZOTOPAMeasure_ParseAhead::Finish(report_ZOTOPAMeasure* report, long& result) {
  if (threads_.empty()) return false;
  const auto it = index_.find(report);
  if (it == index_.end()) return false;
  const size_t i = it->second;
  LogAhead& log = logs_[i];
  {
    ZOTMutexLock lock(mu_);
    // Every log up to this one may be parsed now, whatever was finished.
    FinishUpTo(i);
    work_.SignalAll();
    while (!parsed_[i]) done_.Wait(mu_);
    FinishUpTo(i + 1);
  }
  work_.SignalAll();
  ZOTConsolePrint(log.lines);
  std::string().swap(log.lines);
  if (log.error) std::rethrow_exception(std::exchange(log.error, nullptr));
  result = log.result;
  return true;
}
