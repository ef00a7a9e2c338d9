// File access of the system library, over POSIX.
//
// Files opened with ZOTFOpen are named by a small integer (the file number)
// that any thread may use; one file number belongs to one thread at a time.
// Paths are 8-bit text, bytes kept as they are.
#pragma once

#include <cstdint>

#include "ZOTUnicodeString.h"

// Opens `path` with an fopen-style mode ("r", "w", "w+", "a"). Returns 0 and
// sets `fileNumber`, or a negative value (errno tells why).
long ZOTFOpen(const ZOTUnicodeString& path, const char* mode, int& fileNumber);
// Reads one line into `buffer` (at most size-1 bytes, NUL-terminated; the
// line feed is kept when it fits). A longer line is delivered in pieces by
// successive calls. Returns 0 when something was read, non-zero at the end of
// the file or on an error.
long ZOTFGets(char* buffer, int size, int fileNumber);
// Non-zero while the end of the file has not been reached: it turns 0 only
// after a ZOTFGets that found nothing more, so a last line without a line
// feed is read and processed like any other.
long ZOTFEof(int fileNumber);
// The errno of a read that failed on this file (reading then ended as at the
// end of the file), or 0 when every read succeeded; EBADF for a file number
// that names no open file.
int ZOTFError(int fileNumber);
// Writes n bytes. Returns 0, or a negative value when not all were written.
long ZOTFWrite(const void* bytes, size_t n, int fileNumber);
long ZOTFFlush(int fileNumber);
// Closes; returns 0, or a negative value when pending data could not be written.
long ZOTFClose(int fileNumber);

// Copies the regular file `from` to `to` (in the kernel with copy_file_range
// where the kernel and the file systems allow it, else by reading and
// writing). The copy is written to a temporary name in `to`'s directory and
// put in place whole; with `noReplace` non-zero only when nothing exists at
// `to` (link, so that a concurrent copy or any file, directory or symbolic
// link found there is never replaced nor followed). The temporary name is
// always removed. Returns 0 when `to` now holds the copy, 1 when something
// was already there (nothing changed), negative on failure with errno
// telling why (ENOSPC, EFBIG, ENAMETOOLONG, EIO ...).
long ZOTFCopy(const ZOTUnicodeString& from, const ZOTUnicodeString& to, int noReplace);
// 1 when `a` and `b` are regular files with the same bytes, 0 when they
// differ (or one is not a regular file), negative with errno set when one
// cannot be read.
long ZOTFSameContent(const ZOTUnicodeString& a, const ZOTUnicodeString& b);

struct ZOTFileInfo {
  int64_t size = 0;      // bytes
  int64_t modified = 0;  // last modification, seconds since 1970 UTC
  int64_t created = 0;   // birth time where the file system keeps it, else change time
  bool createdIsBirth = false;
};
// File status of `path` (symbolic links followed). Returns 0, or negative.
long ZOTGetFileInfo(const ZOTUnicodeString& path, ZOTFileInfo& info);

// 0 when `path` exists (anything, a dangling symbolic link included), else -1.
long ZOTFileAccess(const ZOTUnicodeString& path, int mode);
long _ZOTFileAccess(const ZOTUnicodeString& path, int mode, int);
// Makes one directory (mode 0777 less umask). 0 when made, negative otherwise
// (also when it exists already).
long _ZOTCreateDirectory(const ZOTUnicodeString& path);
// Splits a path at its last separator: "/a/b/c.log" gives "/a/b" and
// "c.log"; "c.log" gives "" and "c.log". Returns 0, or negative for an empty
// path or one that ends with a separator (no file-name part).
long ZOTSplitPathEx(const ZOTUnicodeString* path, ZOTUnicodeString& directory,
                    ZOTUnicodeString& fileName);
// True when `path` names a directory (symbolic links followed).
bool ZOTIsDirectory(const ZOTUnicodeString& path);
// Reads a whole file into `out`. Returns 0, or negative.
long ZOTReadWholeFile(const ZOTUnicodeString& path, std::string& out);
