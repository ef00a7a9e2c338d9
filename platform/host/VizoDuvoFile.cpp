// One input file of a run: its full path and its file-name part.
#include "VizoDuvoFile.h"

#include <string>

VizoDuvoFile::VizoDuvoFile(const ZOTUnicodeString& fullPath) : path_(fullPath) {
  const std::string& p = path_.Str();
  size_t slash = p.rfind('/');
  short_ = slash == std::string::npos ? ZOTUnicodeString(p) : ZOTUnicodeString(p.substr(slash + 1));
}
