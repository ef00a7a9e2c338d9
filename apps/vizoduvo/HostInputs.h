// The host's checks of what a run is given, made before any log is read:
// the shared temporary directory, the base name, the output and reference
// directories, and the input logs. Each failed check prints its one line
// (Fatal, HostCommandLine.h) and gives nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vizoduvo {

// The directory under which the run's private directory is made for slaves
// on other machines: an existing directory this user may write in. Returns
// its canonical path, or nothing after a message.
std::optional<std::filesystem::path> CheckSharedTemp(const std::string& dir);
// The base name of the output files: XUP_LOG_NAME when set, else the
// module's default. Fails (empty result, after a message) for a value that
// would name another directory or no file at all.
std::optional<std::string> BaseName();
// What a path that is not a regular file or a directory is, for messages.
const char* KindOf(const std::filesystem::file_status& st);
// The directory that holds this program, from /proc/self/exe.
std::optional<std::filesystem::path> ExecutableDirectory();
// Expands the inputs into the list of logs, in the order the run visits
// them: files as given; a directory as every regular file below it, sorted
// by path in byte order; nothing that lies in the output directory. Returns
// false (after a message) when an input does not exist or is neither a
// regular file nor a directory (a FIFO or a device would never end).
bool CollectInputs(const std::vector<std::string>& inputs,
                   const std::filesystem::path& outputCanonical, std::vector<std::string>& files);
// Checks that the output directory exists or can be made (its nearest
// existing ancestor is a directory), without making anything. Returns the
// path it will have once made, or nothing after a message.
std::optional<std::filesystem::path> CheckOutput(const std::string& output);
// Checks the reference run: a directory that is not the output directory,
// holding at least one of the three reference files under the base name,
// each a regular file. A missing one is named in a warning (its differential
// file will not be written, and the run fails). Returns the canonical
// directory, or nothing after a message.
std::optional<std::filesystem::path> CheckReference(const std::string& reference,
                                                    const std::filesystem::path& output,
                                                    const std::string& base);

}  // namespace vizoduvo
