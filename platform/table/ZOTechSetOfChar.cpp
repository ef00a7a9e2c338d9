// ZOTechSetOfChar: text buffer and its writing to files.
#include "ZOTechSetOfChar.h"

#include "ZOTFile.h"
#include "ZOTWriteFileAtomically.h"

// Both writers fold their helper's result into 0 or -1; an empty buffer returns 0 here without
// using the file number at all.
long ZOTechSetOfChar::Write(int fileNumber) const {
  if (buf_.empty()) return 0;
  return ZOTFWrite(buf_.data(), buf_.size(), fileNumber) < 0 ? -1 : 0;
}

long ZOTechSetOfChar::WriteFileAtomically(const ZOTUnicodeString& path) const {
  return ZOTWriteFileAtomically(path, std::string_view(buf_), {.durable = true}) == 0 ? 0 : -1;
}
