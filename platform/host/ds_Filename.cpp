// The host's descriptor of a file name: two flags and the file-name part.
#include "ds_Filename.h"

#include <string>

ds_Filename::ds_Filename(const ZOTUnicodeString& fullPath) {
  const std::string& p = fullPath.Str();
  if (p.empty()) return;
  _IsDefined = 1;
  if (p.back() == '/') return;
  _HasName = 1;
  size_t slash = p.rfind('/');
  name_ = slash == std::string::npos ? ZOTUnicodeString(p) : ZOTUnicodeString(p.substr(slash + 1));
}
