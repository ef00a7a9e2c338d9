// The steps tables of a run made as its logs are summed: the CSI sets of
// each log go through the step table's pass when the log is summed, in log
// order; their ".Steps.csv" lines go into the file written aside, their
// rows are let go, and the step rows grow as one pass over the whole run
// would make them. The summary output then puts the file in place, or drops
// it, at its turn, and builds the tables after it from the step rows.
//
// The lines of logs read ahead are written, in log order, by a thread of
// the stream's own, which also flushes the file to the disk once the logs
// are all summed: the summing thread only adds the step rows, and the
// summary's first table is made while the file reaches the disk.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "ZOTAtomicFile.h"
#include "ZOTListValZOTechGet_var.h"
#include "ZOTMutex.h"
#include "summary/ZOTOPAMeasure_Steps.h"

class report_ZOTOPAMeasure;

class ZOTOPAMeasure_StepsStream {
 public:
  // `path`: where ".Steps.csv" goes. Nothing is made before the first Take.
  explicit ZOTOPAMeasure_StepsStream(std::string path);
  // Ends the writing thread (the file, not put in place, is removed).
  ~ZOTOPAMeasure_StepsStream();
  ZOTOPAMeasure_StepsStream(const ZOTOPAMeasure_StepsStream&) = delete;
  ZOTOPAMeasure_StepsStream& operator=(const ZOTOPAMeasure_StepsStream&) = delete;

  // On the thread that parsed `report`, whose results stay in it until it
  // is summed: reads its CSI rows ahead of their turn and empties its CSI
  // sets (they stay in its list, holding no row); Take then only adds what
  // was read. Short of memory, it leaves the report as it was. Several
  // threads may call it at once, and beside Take.
  void ReadAhead(report_ZOTOPAMeasure& report);
  // The same for the CSI sets `sets` that `report` will hold when it is
  // summed (a slave's results as read back from its stream, not yet taken
  // by the report): their rows are read and the sets emptied.
  void ReadAhead(const report_ZOTOPAMeasure& report, ZOTListValZOTechGet_var& sets);

  // For `report` just summed, whose CSI sets are those of `collected` from
  // position `from` on: adds their rows (as read ahead, or read here) to the
  // file and the step rows, then empties those sets (they stay in the list,
  // holding no row). The first Take makes the temporary file and the step
  // key index. Never throws: what goes wrong (the file, the index, memory)
  // is kept for Finish, and the rows are let go all the same.
  void Take(ZOTListValZOTechGet_var& collected, int from, const report_ZOTOPAMeasure* report);

  // Every log is summed: the lines still to be written are written and the
  // file is flushed to the disk, on the writing thread, while the caller
  // goes on. A Take after it writes on the calling thread.
  void EndOfLogs();

  // True once a Take was given a set: the table is due, as for a collected
  // CSI list that holds an element.
  bool Used() const { return used_; }

  // The step rows gathered so far.
  ZOTOPAMeasure_StepTable& Table() { return *table_; }

  // Ends the pass as ZOTWriteFileAtomically ends a whole file: 0 when the
  // file is in place, else negative with errno telling why (ECANCELED when
  // the step key index could not be made). `built` tells whether the step
  // rows are whole; when the index could not be made its failure line is
  // printed here. Throws what stopped a Take (out of memory), the file then
  // removed. Called once.
  long Finish(bool& built);

 private:
  std::string path_;
  std::unique_ptr<ZOTOPAMeasure_StepTable> table_;
  std::unique_ptr<ZOTAtomicFile> file_;  // removed when not put in place
  bool used_ = false;
  bool opened_ = false;
  int openError_ = 0;
  bool begun_ = false;        // the step key index was made and the header written
  std::exception_ptr error_;  // what stopped a Take
  ZOTMutex mu_;
  // What ReadAhead read, by report, until Take adds it.
  std::unordered_map<const report_ZOTOPAMeasure*, ZOTOPAMeasure_StepTable::PartPtr> ahead_
      ZOT_GUARDED_BY(mu_);

  // The writing thread: it appends the lines of the queued parts to file_,
  // in order, then (at the end of the logs) flushes it. While it runs,
  // file_ is its own; the summing thread touches file_ again only once the
  // queue is empty and the thread idle (Drain), or the thread ended.
  void WriteLoop();
  // Queues `part`'s lines, waiting while the queue holds too many bytes;
  // without the thread, appends them here.
  void Queue(ZOTOPAMeasure_StepTable::PartPtr part);
  // Waits until every queued line is written and the thread is idle.
  void Drain();
  // Ends the thread (flushing the file when EndOfLogs asked it to); then
  // file_ is the caller's.
  void EndWriter();
  ZOTMutex writeMu_;
  ZOTCondVar queued_;   // a part was queued, or the writing ends
  ZOTCondVar written_;  // a part was written
  std::deque<ZOTOPAMeasure_StepTable::PartPtr> queue_ ZOT_GUARDED_BY(writeMu_);
  size_t queuedBytes_ ZOT_GUARDED_BY(writeMu_) = 0;
  bool writing_ ZOT_GUARDED_BY(writeMu_) = false;  // a part is being written
  bool ending_ ZOT_GUARDED_BY(writeMu_) = false;
  bool syncAtEnd_ ZOT_GUARDED_BY(writeMu_) = false;
  std::exception_ptr writeError_;  // what stopped the writing thread; read once it ended
  std::thread writer_;
  bool writerTried_ = false;  // the thread was started, or could not be
};
