// One input file of a run: its full path and its file-name part.
#include "VizoDuvoFile.h"

#include <string>

VizoDuvoFile::VizoDuvoFile(const ZOTUnicodeString& fullPath) : path_(fullPath) {
  const size_t slash = path_.Str().rfind('/');
  shortStart_ = slash == std::string::npos ? 0 : slash + 1;
}
