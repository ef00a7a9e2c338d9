// The record of temporary files being written, under one lock.
#include "ZOTTemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "ZOTMutex.h"
#include "ZOTSysCalls.h"

namespace {

struct Record {
  ZOTMutex mu;
  std::vector<std::string> names ZOT_GUARDED_BY(mu);  // a few at a time: one per writing thread
};

// Never destroyed: a stop may run while the process exits normally. Made in
// static storage: a file abandoned by a destructor when memory is short
// must not need an allocation to be forgotten.
Record& TheRecord() {
  alignas(Record) static unsigned char storage[sizeof(Record)];
  static Record* record = new (storage) Record;
  return *record;
}

}  // namespace

int ZOTMakeTemporaryFile(std::string& name, const std::function<int(std::string& name)>& make) {
  Record& r = TheRecord();
  ZOTMutexLock lock(r.mu);
  const int fd = make(name);
  if (fd < 0) return fd;
  try {
    r.names.push_back(name);
  } catch (const std::bad_alloc&) {
    // Unrecorded, it could outlive a stop: not made at all.
    zotsys::close(fd);
    zotsys::unlink(name.c_str());
    errno = ENOMEM;
    return -1;
  }
  return fd;
}

namespace {

void Forget(Record& r, const std::string& name) ZOT_REQUIRES(r.mu) {
  auto it = std::find(r.names.begin(), r.names.end(), name);
  if (it != r.names.end()) r.names.erase(it);
}

}  // namespace

long ZOTPlaceTemporaryFile(const std::string& name, const std::function<long()>& place) {
  Record& r = TheRecord();
  ZOTMutexLock lock(r.mu);
  const long rc = place();
  const int error = errno;
  Forget(r, name);
  errno = error;
  return rc;
}

void ZOTForgetTemporaryFile(const std::string& name) {
  Record& r = TheRecord();
  ZOTMutexLock lock(r.mu);
  Forget(r, name);
}

// Not analysed: the lock is taken for good, which the analysis would call a
// lock left held.
size_t ZOTRemoveTemporaryFiles() ZOT_NO_THREAD_SAFETY_ANALYSIS {
  Record& r = TheRecord();
  r.mu.Lock();  // never unlocked: the process is ending
  size_t removed = 0;
  for (const std::string& name : r.names) {
    if (zotsys::unlink(name.c_str()) == 0) ++removed;
  }
  r.names.clear();
  return removed;
}
