// The file identity record: what the file system says about a log before it
// is read (creation time, modification time when it differs, size), kept as
// the first set of the report's section list.
#pragma once

#include <cstdint>

#include "ZOTUnicodeString.h"
#include "ZOTechMeta.h"

class report_ZOTOPAMeasure;

// The record's column descriptors: "wasCreated" and "wasModified" (text),
// "fileSize" (64-bit integer). Made once, read-only afterwards.
const ZOTechMeta& ZOTech_wasCreated();
const ZOTechMeta& ZOTech_wasModified();
const ZOTechMeta& ZOTech_fileSize();

// The text form of a time in seconds since 1970 UTC:
// "%Y W%W D%d %Hh %Mmn %Ss - %A %d %B.".
ZOTUnicodeString ZOTOPAMeasure_FileTimeText(int64_t seconds);

// Appends the file identity set of `fullPath` to the report's section list:
// a set and one record, both named `name`. `created` receives the creation
// time (0 when the file information cannot be read; then nothing is
// appended). Returns 0, or 0x80004005 when the set or the record cannot be
// made (ZOTPLXnull has been called).
long ZOTOPAMeasure_FileIdentity(report_ZOTOPAMeasure& report, const ZOTUnicodeString& fullPath,
                                const char* name, int64_t& created);
