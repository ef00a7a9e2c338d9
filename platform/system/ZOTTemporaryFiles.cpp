// The record of temporary files being written, under one lock.
#include "ZOTTemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "ZOTSysCalls.h"

namespace {

struct Record {
  std::mutex mu;
  std::vector<std::string> names;  // a few at a time: one per writing thread
};

// Never destroyed: a stop may run while the process exits normally.
Record& TheRecord() {
  static Record* record = new Record;
  return *record;
}

}  // namespace

int ZOTMakeTemporaryFile(std::string& name, const std::function<int(std::string& name)>& make) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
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

void Forget(Record& r, const std::string& name) {
  auto it = std::find(r.names.begin(), r.names.end(), name);
  if (it != r.names.end()) r.names.erase(it);
}

}  // namespace

long ZOTPlaceTemporaryFile(const std::string& name, const std::function<long()>& place) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
  const long rc = place();
  const int error = errno;
  Forget(r, name);
  errno = error;
  return rc;
}

void ZOTForgetTemporaryFile(const std::string& name) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
  Forget(r, name);
}

size_t ZOTRemoveTemporaryFiles() {
  Record& r = TheRecord();
  r.mu.lock();  // never unlocked: the process is ending
  size_t removed = 0;
  for (const std::string& name : r.names) {
    if (zotsys::unlink(name.c_str()) == 0) ++removed;
  }
  r.names.clear();
  return removed;
}
