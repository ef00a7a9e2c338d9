/*
 * Groups reports into batches and passes each batch to a worker as one job. Plan picks the sizes,
 * the constructor maps each report to its batch, and Execute collects reports until a batch is
 * full and goes out through Queue. QueueRest must come after the last Execute, since a report
 * arriving for a queued batch is run singly.
 */
#include "ZOTOPAMeasure_SlaveBatches.h"

#include <algorithm>

#include "VizoDuvo.h"
#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

std::vector<size_t> ZOTOPAMeasure_SlaveBatches::Plan(const std::vector<int64_t>& bytes,
                                                     unsigned slaves, int size) {
  std::vector<size_t> sizes;
  const size_t n = bytes.size();
  if (size > 0) {
    for (size_t i = 0; i < n; i += static_cast<size_t>(size))
      sizes.push_back(std::min(static_cast<size_t>(size), n - i));
    return sizes;
  }
  // Each slave gets kBatchesPerSlave shares of the logs, by count and by
  // bytes, when they are large enough; else one.
  int64_t total = 0;
  for (int64_t b : bytes) total += std::max<int64_t>(b, 0);
  const size_t many = static_cast<size_t>(std::max(slaves, 1u));
  size_t shares = many * kBatchesPerSlave;
  // With 4 slaves and 40 MiB, 8 shares would hold 5 MiB each, under kMinShareBytes, so 4 shares of
  // 10 MiB are used.
  if (many == 1)
    shares = 1;
  else if (total / static_cast<int64_t>(shares) < kMinShareBytes)
    shares = many;
  // Rounded up: 10 logs over 4 shares give at most 3 per batch.
  const size_t maxLogs = std::clamp<size_t>((n + shares - 1) / shares, 1, kMaxLogs);
  const int64_t maxBytes = std::min<int64_t>(kMaxBytes, total / static_cast<int64_t>(shares));
  size_t count = 0;
  int64_t held = 0;
  for (size_t i = 0; i < n; ++i) {
    ++count;
    held += std::max<int64_t>(bytes[i], 0);
    // The log that reaches a limit stays in the batch and closes it.
    if (count >= maxLogs || held >= maxBytes || i + 1 == n) {
      sizes.push_back(count);
      count = 0;
      held = 0;
    }
  }
  return sizes;
}

ZOTOPAMeasure_SlaveBatches::ZOTOPAMeasure_SlaveBatches(
    const std::vector<report_ZOTOPAMeasure*>& reports, const std::vector<size_t>& sizes) {
  size_t next = 0;
  for (size_t size : sizes) {
    Batch batch;
    batch.size = size;
    batch.held.reserve(size);
    for (size_t k = 0; k < size && next < reports.size(); ++k) {
      // The batch is pushed after this loop, so the current size is its index.
      batchOf_[reports[next++]] = batches_.size();
    }
    batches_.push_back(std::move(batch));
  }
}

long ZOTOPAMeasure_SlaveBatches::Queue(VizoDuvo& site, Batch& batch) {
  // Set before the attempt, so that QueueRest does not retry a failed batch and count its failures
  // twice.
  batch.queued = true;
  if (batch.held.empty()) return ZOT_OK;
  if (site.QueueBatch(batch.held, ZOTOPAMeasure_RunSlaveBatch) == 0) return ZOT_OK;
  // Without a worker the logs would silently never be parsed.
  for (VizoDuvoReport* r : batch.held) {
    ZOTUnicodeString path;
    static_cast<report_ZOTOPAMeasure*>(r)->GetFileName(path);
    ZOTOPAMeasure_Print("<* report_ZOTOPAMeasure::CreateThreadAndRun  no worker for " +
                        ZOTOPAMeasure_Quoted(path.View()));
    site.CountFailure(r);
  }
  return ZOT_FAIL;
}

long ZOTOPAMeasure_SlaveBatches::Execute(VizoDuvo& site, report_ZOTOPAMeasure& report) {
  auto it = batchOf_.find(&report);
  if (it == batchOf_.end()) return site.ExecuteProcess(&report);
  Batch& batch = batches_[it->second];
  if (batch.queued) return site.ExecuteProcess(&report);  // a pass that came again
  if (ZOTOPAMeasure_HandToBatch(report, site) != ZOT_OK) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  // After a failed handover the batch stays short and waits for QueueRest.
  batch.held.push_back(&report);
  if (batch.held.size() < batch.size) return ZOT_OK;
  return Queue(site, batch);
}

long ZOTOPAMeasure_SlaveBatches::QueueRest(VizoDuvo& site) {
  long rc = ZOT_OK;
  // A failed batch does not keep later ones from being queued.
  for (Batch& batch : batches_)
    if (!batch.queued && Queue(site, batch) != ZOT_OK) rc = ZOT_FAIL;
  return rc;
}
