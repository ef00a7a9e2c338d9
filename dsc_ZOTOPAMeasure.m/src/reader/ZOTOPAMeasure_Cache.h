// The log cache: after a parse, a copy of the log is kept in the "Cache"
// directory under the site's output directory, named after the log's
// framework and its file name, and never replaced once there.
#pragma once

#include "ZOTUnicodeString.h"

class report_ZOTOPAMeasure;

// The cached name of a log: the framework value (when there is one) with
// its first ".tst" removed, every directory separator and control character
// replaced by "_", then "_", then `fileName`. Returns false when the name
// would not name a file inside the cache directory ("", "." or "..").
bool ZOTOPAMeasure_CachedName(const ZOTUnicodeString* framework, const ZOTUnicodeString& fileName,
                              ZOTUnicodeString& cachedName);

// Copies the log `fullPath` into the cache directory of the report's site,
// making the output and cache directories when missing. Nothing is copied
// when anything (a file, a directory, a link) is at the cached path, and a
// copy made by a concurrent parse meanwhile is never replaced. When the copy
// fails, or the cached path holds anything but the log's own bytes, one
// "<* " line names the log, the cached path and the reason. Returns 0
// whether or not a copy was made, or 0x80004005 when the report has no site
// (ZOTPLXnull has been called), the path has no file-name part or a
// directory cannot be made.
long ZOTOPAMeasure_CacheCopy(report_ZOTOPAMeasure& report, const ZOTUnicodeString& fullPath,
                             const ZOTUnicodeString* framework);
