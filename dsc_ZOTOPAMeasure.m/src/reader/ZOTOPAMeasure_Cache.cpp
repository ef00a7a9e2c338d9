// Log cache copy.
#include "reader/ZOTOPAMeasure_Cache.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTFile.h"
#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Result.h"

namespace {

constexpr char kSeparator = ZOTPLXIsUnderXUP::DirectorySeparator;

// Makes `directory` when it does not exist. A creation that fails because a
// concurrent parse made it meanwhile counts as success.
bool EnsureDirectory(const ZOTUnicodeString& directory) {
  if (_ZOTFileAccess(directory, 0, 0) >= 0) return true;
  if (_ZOTCreateDirectory(directory) >= 0) return true;
  return _ZOTFileAccess(directory, 0, 0) >= 0;
}

// The line of a log left without its cache copy.
void PrintNoCopy(const ZOTUnicodeString& log, const ZOTUnicodeString& cached,
                 std::string_view reason) {
  ZOTOPAMeasure_Print("<* oper_ZOTOPAMeasure::RunSlave  no cache copy of " +
                      ZOTOPAMeasure_Quoted(log.View()) + " at " +
                      ZOTOPAMeasure_Quoted(cached.View()) + ": " + std::string(reason));
}

}  // namespace

bool ZOTOPAMeasure_CachedName(const ZOTUnicodeString* framework, const ZOTUnicodeString& fileName,
                              ZOTUnicodeString& cachedName) {
  cachedName.Empty();
  if (framework != nullptr) {
    ZOTUnicodeString part(*framework);
    part.ReplaceSubString(".tst", "");
    // The framework value comes from the log: it must neither leave the
    // cache directory nor make a subdirectory.
    for (char& c : part.Mutable()) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == kSeparator || c == '/' || u < 0x20 || u == 0x7f) c = '_';
    }
    cachedName += part;
    cachedName += '_';
  }
  cachedName += fileName;
  const std::string_view name = cachedName.View();
  return !(name.empty() || name == "." || name == "..");
}

long ZOTOPAMeasure_CacheCopy(report_ZOTOPAMeasure& report, const ZOTUnicodeString& fullPath,
                             const ZOTUnicodeString* framework) {
  VizoDuvo* site = report.GetSite();
  if (site == nullptr) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  ZOTUnicodeString directoryPart;
  ZOTUnicodeString fileNamePart;
  if (ZOTSplitPathEx(&fullPath, directoryPart, fileNamePart) < 0) return ZOT_FAIL;

  ZOTUnicodeString path(site->_OutputDirectory);
  if (!EnsureDirectory(path)) return ZOT_FAIL;
  path += kSeparator;
  path += std::string_view("Cache");
  if (!EnsureDirectory(path)) return ZOT_FAIL;

  ZOTUnicodeString cachedName;
  // A log path ending in "." or ".." names a directory: there is nothing to keep.
  if (!ZOTOPAMeasure_CachedName(framework, fileNamePart, cachedName)) return ZOT_OK;
  path += kSeparator;
  path += cachedName;
  // The copy is linked into place, so a file that another parse put there
  // after this test is kept as well. Its result does not change the parse's,
  // but a log left without its copy is named with the reason.
  // A log that does not exist has nothing to copy; its parse failed already.
  if (_ZOTFileAccess(fullPath, 0, 0) < 0) return ZOT_OK;
  long copied = 1;
  int error = 0;
  if (_ZOTFileAccess(path, 0, 0) < 0) {
    copied = ZOTFCopy(fullPath, path, 1);
    error = errno;
  }
  if (copied == 1) {
    // Something was there: the same bytes are this log's copy already.
    const long same = ZOTFSameContent(fullPath, path);
    error = errno;
    if (same == 1) return ZOT_OK;
    if (same == 0) {
      PrintNoCopy(fullPath, path, "another file of that name is there");
      return ZOT_OK;
    }
    copied = -1;
  }
  if (copied < 0) PrintNoCopy(fullPath, path, std::strerror(error != 0 ? error : EIO));
  return ZOT_OK;
}
