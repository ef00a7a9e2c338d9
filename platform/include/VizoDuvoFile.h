// VizoDuvoFile: one input file of a run, as the host knows it.
#pragma once

#include "ZOTUnicodeString.h"

class VizoDuvoFile {
 public:
  explicit VizoDuvoFile(const ZOTUnicodeString& fullPath);
  // The full path. Returns 0.
  long GetFileName(ZOTUnicodeString& name) const {
    name = path_;
    return 0;
  }
  // The full path, without a copy.
  const ZOTUnicodeString& FullPath() const { return path_; }
  // The file-name part of the path. Returns 0.
  long GetShortName(ZOTUnicodeString& name) const {
    name = ZOTUnicodeString(path_.View().substr(shortStart_));
    return 0;
  }

 private:
  ZOTUnicodeString path_;
  // Where the file-name part starts in the path (a run keeps a file per log:
  // the part is not held twice).
  size_t shortStart_ = 0;
};
