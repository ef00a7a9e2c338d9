// ZOTTemporaryFiles: the names of the temporary files this process is
// writing, for a stop on a signal to remove.
//
// A file written aside and then renamed or linked into place (ZOTAtomicFile,
// the copy of ZOTFCopy) is recorded from the moment it is made until it is
// in place or removed. A process that is stopped mid-run removes what is
// recorded (ZOTRemoveTemporaryFiles), so no half-written file and no
// temporary name stays behind; a file already renamed into place is whole.
// Any thread may call these.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Makes a temporary file with `make`, which returns a descriptor (or -1 with
// errno set) and may fill in `name` (a template), and records `name` when a
// descriptor came back. Making and recording happen under one lock, so a stop
// cannot miss a file made just before it. Returns what `make` returned. Once
// ZOTRemoveTemporaryFiles has run, never returns: the process is ending.
int ZOTMakeTemporaryFile(std::string& name, const std::function<int(std::string& name)>& make);

// Puts the file `name` in place with `place` (a rename or link; it returns
// what it returns, errno kept) and forgets it, under the record's lock, so
// that no file is put in place after a stop removed what was recorded: the
// stop then removes everything the run was making, its directory included.
// Once ZOTRemoveTemporaryFiles has run, never returns.
long ZOTPlaceTemporaryFile(const std::string& name, const std::function<long()>& place);

// Forgets `name`: renamed into place or removed. Once ZOTRemoveTemporaryFiles
// has run, never returns.
void ZOTForgetTemporaryFile(const std::string& name);

// Removes every recorded file and keeps the record locked for good, so that
// nothing new is made after it; for a process on its way out. Returns how
// many files it removed.
size_t ZOTRemoveTemporaryFiles();
