// ZOTFileWatch: a descriptor that turns readable when a file is written
// (inotify), so that a thread waiting for another process to append to it
// can sleep in poll instead of looking at the file in a loop.
//
// Only writes that pass through this machine's kernel are seen: a file on a
// network file system written from another machine changes nothing here, so
// a waiter still looks at the file now and then (ZOTWaitWake::everyMs).
#pragma once

#include "ZOTUnicodeString.h"

class ZOTFileWatch {
 public:
  // Watches `path`, which must exist, for writes and for its closing after
  // a write. Without a watch (no inotify, no such file, too many watches)
  // Fd() is -1 and the waiter relies on looking now and then.
  explicit ZOTFileWatch(const ZOTUnicodeString& path);
  ~ZOTFileWatch();
  ZOTFileWatch(const ZOTFileWatch&) = delete;
  ZOTFileWatch& operator=(const ZOTFileWatch&) = delete;

  // The descriptor to poll for POLLIN, or -1.
  int Fd() const { return fd_; }
  // Reads the events that made the descriptor readable, so that poll waits
  // again; never blocks.
  void Drain() const;

 private:
  int fd_ = -1;
};
