// Batches of logs for slave processes: out of process, consecutive logs are
// grouped so that one slave process (one job step under a scheduler's
// launcher) parses several, which spreads the cost of starting it. Each log
// still ends as it would with a slave of its own: the same lines, the same
// failures, the same results (report_ZOTOPAMeasure_Slave.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class VizoDuvo;
class VizoDuvoReport;
class report_ZOTOPAMeasure;

class ZOTOPAMeasure_SlaveBatches {
 public:
  // Logs in a batch sized from the logs' bytes: at most this many ...
  static constexpr size_t kMaxLogs = 256;
  // ... and this many bytes (a batch holds at least one log).
  static constexpr int64_t kMaxBytes = int64_t{64} << 20;
  // ... and no more than a share of the whole that gives every slave this
  // many batches, so that the slaves end together ...
  static constexpr unsigned kBatchesPerSlave = 2;
  // ... when such a share holds at least this many bytes; smaller shares
  // are not worth a second start of each slave (a job step's start, about
  // 50 ms, is the parse of a few MiB), and every slave gets one share. One
  // slave alone gets the whole (within the bounds above): it has no other
  // slave to end with.
  static constexpr int64_t kMinShareBytes = int64_t{8} << 20;

  // The batch sizes, in file order, for logs of `bytes` (file order) parsed
  // by at most `slaves` slaves at once: `size` logs each when `size` is
  // above 0, else sized from the bytes as above.
  static std::vector<size_t> Plan(const std::vector<int64_t>& bytes, unsigned slaves, int size);

  // Groups `reports` (file order) as Plan gives.
  ZOTOPAMeasure_SlaveBatches(const std::vector<report_ZOTOPAMeasure*>& reports,
                             const std::vector<size_t>& sizes);

  // In place of the host's ExecuteProcess for a report of the run: writes
  // its stream file and holds it for its batch, which is queued to a host
  // worker once its last report is in. 0, or 0x80004005 when the site
  // does not know the report or no worker can be had (said in a line).
  long Execute(VizoDuvo& site, report_ZOTOPAMeasure& report);
  // Queues every batch not queued yet with the reports it holds: at the
  // end of the per-file pass, for the batches whose last callback did not
  // hand its report over. 0, or 0x80004005 when a batch found no worker.
  long QueueRest(VizoDuvo& site);

 private:
  struct Batch {
    size_t size = 0;
    std::vector<VizoDuvoReport*> held;
    bool queued = false;
  };
  long Queue(VizoDuvo& site, Batch& batch);

  std::vector<Batch> batches_;
  std::unordered_map<const report_ZOTOPAMeasure*, size_t> batchOf_;
};

// Writes the report's stream file and holds the report for a batch worker
// (VizoDuvo::HoldForWorker). 0, or 0x80004005 for a report the site does
// not know.
long ZOTOPAMeasure_HandToBatch(report_ZOTOPAMeasure& report, VizoDuvo& site);
// The host worker's job for a batch: one slave process over the reports'
// streams (a new one for the logs after one it did not end), each log
// judged as StartProcess judges its own. One result per report.
std::vector<long> ZOTOPAMeasure_RunSlaveBatch(const std::vector<VizoDuvoReport*>& reports);
