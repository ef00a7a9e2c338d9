// The output directory of a run, replaced whole. The run writes into a new
// directory beside it (".NAME.new-PID/NAME" in the same parent) and, at the
// end, takes the earlier one's place in one step (an exchange of the two
// names): a reader of DIR sees the earlier run or this one, never a mix; the
// earlier run is then removed. What a run writes (the summary and
// differential files under any base name, and Cache/) is never carried over;
// everything else in DIR is kept: its regular files are linked into the new
// directory at the start (the run sees them as before), other entries moved
// there at the end.
//
// Where DIR cannot be replaced (no room for a new directory beside it, a
// mount point, the working directory or one above it), the run writes in
// place after the earlier run's own files are removed, and a note says so.
#pragma once

#include <filesystem>
#include <string>

#include "ZOTMutex.h"

class OutputDirectory {
 public:
  OutputDirectory() = default;
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  // A run that did not commit leaves DIR as it was.
  ~OutputDirectory() { Abandon(); }

  // `dir` is the canonical path DIR will have (it may not exist yet). Makes
  // the directory the run writes into, and DIR's missing parents. Returns
  // false after a message.
  bool Prepare(const std::filesystem::path& dir);
  // DIR, where the run ends up.
  const std::filesystem::path& Dir() const { return dir_; }
  // Where the run writes: the new directory, or DIR itself in place.
  const std::filesystem::path& WorkDir() const { return work_; }
  // Puts the run in place (see above). Returns false after a message; the
  // run's files are then left in WorkDir().
  bool Commit();
  // Removes the new directory and what the run wrote in it.
  void Abandon();
  // The same for the directory being prepared or written, from the thread
  // that handles a stop; waits for a Commit under way, which then stands.
  static void AbandonOnStop();

  // Whether `name` (one entry of an output directory) is something a run writes.
  static bool RunWrites(const std::string& name);

 private:
  std::filesystem::path dir_, work_;
  std::string stage_;                            // the directory that holds work_ while staged_
  bool staged_ ZOT_GUARDED_BY(Mutex()) = false;  // work_ is a new directory beside dir_

  static ZOTMutex& Mutex();
  static OutputDirectory*& Active();  // the one AbandonOnStop removes
};
