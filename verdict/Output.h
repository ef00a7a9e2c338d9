// Where an output of the verdict goes, whatever option names it:
//
//   - "-", or a path that is the same file as this process's standard output
//     or standard error: written straight to that descriptor;
//   - a character device or a FIFO (a terminal, /dev/null, a pipe named as
//     /dev/fd/N), also through a symbolic link: opened without blocking (a
//     FIFO no process reads is refused) and written straight through;
//   - a regular file, or nothing yet: written to a temporary file beside it
//     and renamed into place (through a symbolic link, over the file it
//     names: the link stays);
//   - anything else (a directory, a block device, a socket, a symbolic link
//     to nothing): refused and left as it is.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace verdict {

// Checks each path as above, and that no two of them name one file.
// Returns false with `error` naming the path and why.
bool CheckOutputs(const std::vector<std::string>& paths, std::string* error);

// `write` puts the output's text into the stream it is given. Returns false
// with `error` set (the path named) when the output is refused or cannot be
// written; a file that was there is then left as it was.
bool WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write,
                 std::string* error);

}  // namespace verdict
