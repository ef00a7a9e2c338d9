// Reading one input file of the verdict whole: only a regular file is read
// (a FIFO would block for ever, a device such as /dev/zero never end), and a
// failure to open or read is an error naming the file, never an empty text.
// The calls go through the platform's system-call table, where the fault
// tests reach them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace verdict {

// Reads `path` into `text`. `what` names the kind of file in messages
// ("tolerance file ", or empty). Returns false with `error` set:
//   cannot open tolerance file "t.tol": No such file or directory
//   "run/x.DashBoard.csv" is a directory, not a regular file
//   cannot read "run/x.Steps.csv": Input/output error
bool ReadInputFile(const std::string& path, const std::string& what, std::string* text,
                   std::string* error);

// Reads `path` with the same checks and messages, handing each of its lines
// (without the line feed; the last one also without one) to `onLine` as
// read, through one buffer that holds the longest line: a file of any size
// is read in memory of its longest line. `onSize`, when given, first gets
// the file's size in bytes.
bool ReadInputLines(const std::string& path, const std::string& what,
                    const std::function<void(std::string_view)>& onLine, std::string* error,
                    const std::function<void(size_t)>& onSize = nullptr);

}  // namespace verdict
