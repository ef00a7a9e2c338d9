// The run's private temporary directory.
//
// Made on first need with mode 0700 and an unpredictable name under $TMPDIR
// (default /tmp), or under the root set with ZOTSetRunTempRoot; every
// report's temporary names lie inside it. The host removes it at the end of
// the run unless told to keep it.
#pragma once

#include "ZOTUnicodeString.h"

// Makes the run's directory under `root` (an existing directory, for
// example one that the slaves' machines share) instead of $TMPDIR. Takes
// effect when the directory is made; an empty root restores $TMPDIR.
void ZOTSetRunTempRoot(const ZOTUnicodeString& root);
// The directory, made on first call. Empty when it could not be made.
ZOTUnicodeString ZOTRunTempDirectory();
// The directory when it was made or set; empty otherwise. Makes nothing.
ZOTUnicodeString ZOTRunTempDirectoryIfAny();
// Uses `dir` (an existing directory) as the run's temporary directory
// instead of making one; a slave takes its master's this way.
void ZOTSetRunTempDirectory(const ZOTUnicodeString& dir);
// The slave's adoption of its master's directory: the directory of
// `streamFile` becomes the run's directory when it is really private (a
// directory, not a symbolic link, owned by this user, closed to group and
// others). False, with nothing changed, when it is not or when `streamFile`
// names no directory.
bool ZOTAdoptRunTempDirectory(const ZOTUnicodeString& streamFile);
// True when `path` names a file directly inside the run's directory.
bool ZOTIsInRunTempDirectory(const ZOTUnicodeString& path);
// Removes the directory and everything in it, if this process made it.
void ZOTRemoveRunTempDirectory();
// The same for a process stopped on its way out: no run directory is made
// after it (a thread still at work that asks for one waits for good), so
// the stop leaves none behind.
void ZOTRemoveRunTempDirectoryForGood();
// A new name, unique in the process: "r" followed by a number.
ZOTUnicodeString ZOTNextTemporaryPrefix();
