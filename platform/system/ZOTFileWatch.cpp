// ZOTFileWatch: inotify on one file, read without blocking.
#include "ZOTFileWatch.h"

#include <sys/inotify.h>

#include "ZOTSysCalls.h"

ZOTFileWatch::ZOTFileWatch(const ZOTUnicodeString& path) {
  const int fd = zotsys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  if (zotsys::inotify_add_watch(fd, path.CastToCharPtr(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    zotsys::close(fd);
    return;
  }
  fd_ = fd;
}

ZOTFileWatch::~ZOTFileWatch() {
  if (fd_ >= 0) zotsys::close(fd_);
}

void ZOTFileWatch::Drain() const {
  if (fd_ < 0) return;
  alignas(inotify_event) char events[4096];
  // Non-blocking: stops at EAGAIN once every event is read.
  while (zotsys::read(fd_, events, sizeof events) > 0) {
  }
}
