// ZOTWriteFileAtomically: the one way a whole file is written.
//
// The bytes go into a temporary file in the target's directory (a
// ZOTAtomicFile), which is put in place in one step once complete: a reader
// sees the previous file or the whole new one, never a part, and a failure
// leaves the previous file as it was and no temporary name behind.
#pragma once

#include <functional>
#include <string_view>

#include "ZOTAtomicFile.h"
#include "ZOTUnicodeString.h"

// `fill` appends the file's bytes to the file it is given and returns false
// to give the file up. It is called once in every case, also when the
// temporary file could not be made (what it appends then goes nowhere), so
// that whatever else it computes never depends on the disk.
//
// Returns 0 when the file is in place; 1 for a noReplace file when something
// was already at `path` (nothing changed there); negative when the file was
// not written, with errno telling why: the temporary file's failure when it
// could not be made or a write into it failed, else ECANCELED when `fill`
// gave up.
long ZOTWriteFileAtomically(const ZOTUnicodeString& path,
                            const std::function<bool(ZOTAtomicFile& file)>& fill,
                            const ZOTAtomicFileOptions& options = {});
long ZOTWriteFileAtomically(const ZOTUnicodeString& path, std::string_view bytes,
                            const ZOTAtomicFileOptions& options = {});
