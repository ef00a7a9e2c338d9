// ZOTechSetOfChar: text buffer and its writing to files.
#include "ZOTechSetOfChar.h"

#include "ZOTAtomicFile.h"
#include "ZOTFile.h"

long ZOTechSetOfChar::Write(int fileNumber) const {
  if (buf_.empty()) return 0;
  return ZOTFWrite(buf_.data(), buf_.size(), fileNumber) < 0 ? -1 : 0;
}

long ZOTechSetOfChar::WriteFileAtomically(const ZOTUnicodeString& path) const {
  ZOTAtomicFile file;
  if (file.Open(path, /*durable=*/true) != 0) return -1;
  file.Append(std::string_view(buf_));
  return file.Commit() == 0 ? 0 : -1;
}
