// The host's checks of its inputs and directories (HostInputs.h).
#include "HostInputs.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "HostCommandLine.h"
#include "format/ZOTOPAMeasure_SummaryFiles.h"

namespace fs = std::filesystem;

namespace vizoduvo {

namespace {

// True when `path` is `dir` itself or lies below it (both canonical).
bool IsUnder(const fs::path& path, const fs::path& dir) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// True when `path` resolves to a place inside the output directory.
bool IsInOutput(const fs::path& path, const fs::path& outputCanonical) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(path, ec);
  return !ec && IsUnder(c, outputCanonical);
}

// Appends every regular file below the directory `dir` (links to regular
// files included; links to directories are not followed) to `found`,
// leaving out the output directory and directories it may not read. False
// after a message naming `input` when a directory cannot be read. Written
// with opendir rather than the standard directory iterator, which ends the
// process when memory runs short (its increment cannot throw); here
// std::bad_alloc reaches the caller.
bool CollectBelow(const std::string& dir, const fs::path& outputCanonical, const std::string& input,
                  bool top, std::vector<std::string>& found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == EACCES) return true;  // skipped, as permission denied
    std::fprintf(stderr, "vizoduvo: cannot read %s \"%s\": %s\n", top ? "directory" : "below",
                 input.c_str(), std::strerror(errno));
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  std::vector<std::string> subdirectories;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno == 0) break;
      std::fprintf(stderr, "vizoduvo: cannot read below \"%s\": %s\n", input.c_str(),
                   std::strerror(errno));
      return false;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir;
    path += '/';
    path += name;
    struct stat own;
    if (::lstat(path.c_str(), &own) != 0) continue;  // gone meanwhile
    if (S_ISDIR(own.st_mode)) {
      // Do not descend into the output directory (it may lie below an input).
      if (!IsInOutput(path, outputCanonical)) subdirectories.push_back(std::move(path));
      continue;
    }
    struct stat target;
    const bool regular =
        S_ISREG(own.st_mode) ||
        (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode));
    if (regular && !IsInOutput(path, outputCanonical)) found.push_back(std::move(path));
  }
  closer.reset();
  for (const std::string& sub : subdirectories) {
    if (!CollectBelow(sub, outputCanonical, input, false, found)) return false;
  }
  return true;
}

}  // namespace

// The directory under which the run's private directory is made for slaves
// on other machines: an existing directory this user may write in. Returns
// its canonical path, or nothing after a message.
std::optional<fs::path> CheckSharedTemp(const std::string& dir) {
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(dir), ec);
  if (ec || !fs::is_directory(c, ec)) {
    Fatal("--shared-temp " + Quoted(dir) + " is not a directory");
    return std::nullopt;
  }
  if (access(c.c_str(), W_OK | X_OK) != 0) {
    Fatal("--shared-temp " + Quoted(dir) +
          ": cannot make a directory there: " + std::strerror(errno));
    return std::nullopt;
  }
  return c;
}

// The base name of the output files: XUP_LOG_NAME when set, else the
// module's default. Fails (empty result, after a message) for a value that
// would name another directory or no file at all.
std::optional<std::string> BaseName() {
  const char* value = std::getenv(kZOTBaseNameVariable);
  if (value != nullptr && !ZOTOPAMeasure_IsBaseName(value)) {
    Fatal(ZOTOPAMeasure_BaseNameRefused(Quoted(value)));
    return std::nullopt;
  }
  return ZOTOPAMeasure_BaseNameOf(value);
}

// What a path that is not a regular file or a directory is, for messages.
const char* KindOf(const fs::file_status& st) {
  switch (st.type()) {
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::directory:
      return "a directory";
    default:
      return "not a regular file";
  }
}

// The directory that holds this program, from /proc/self/exe.
std::optional<fs::path> ExecutableDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  return fs::path(buf).parent_path();
}

// Expands the inputs into the list of logs, in the order the run visits
// them: files as given; a directory as every regular file below it, sorted
// by path in byte order; nothing that lies in the output directory. Returns
// false (after a message) when an input does not exist or is neither a
// regular file nor a directory (a FIFO or a device would never end).
bool CollectInputs(const std::vector<std::string>& inputs, const fs::path& outputCanonical,
                   std::vector<std::string>& files) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    fs::path given = fs::absolute(fs::path(input), ec).lexically_normal();
    if (ec) {
      std::fprintf(stderr, "vizoduvo: cannot resolve input \"%s\": %s\n", input.c_str(),
                   ec.message().c_str());
      return false;
    }
    fs::file_status st = fs::status(given, ec);
    if (ec || !fs::exists(st)) {
      std::fprintf(stderr, "vizoduvo: no such input \"%s\"\n", input.c_str());
      return false;
    }
    if (!fs::is_directory(st) && !fs::is_regular_file(st)) {
      std::fprintf(stderr, "vizoduvo: input \"%s\" is %s, not a log file\n", input.c_str(),
                   KindOf(st));
      return false;
    }
    if (!fs::is_directory(st)) {
      if (IsInOutput(given, outputCanonical)) {
        std::fprintf(stderr, "vizoduvo: skipping \"%s\": it lies in the output directory\n",
                     input.c_str());
        continue;
      }
      files.push_back(given.string());
      continue;
    }
    if (IsInOutput(given, outputCanonical)) {
      std::fprintf(stderr, "vizoduvo: skipping \"%s\": it lies in the output directory\n",
                   input.c_str());
      continue;
    }
    std::vector<std::string> found;
    if (!CollectBelow(given.string(), outputCanonical, input, true, found)) return false;
    std::sort(found.begin(), found.end());  // std::string compares bytes
    files.insert(files.end(), found.begin(), found.end());
  }
  return true;
}

// Checks that the output directory exists or can be made (its nearest
// existing ancestor is a directory), without making anything. Returns the
// path it will have once made, or nothing after a message.
std::optional<fs::path> CheckOutput(const std::string& output) {
  std::error_code ec;
  const fs::path out = fs::absolute(fs::path(output), ec).lexically_normal();
  if (ec) {
    Fatal("cannot resolve output directory " + Quoted(output) + ": " + ec.message());
    return std::nullopt;
  }
  fs::file_status st = fs::status(out, ec);
  if (fs::exists(st) && !fs::is_directory(st)) {
    Fatal("--output " + Quoted(output) + " exists and is not a directory");
    return std::nullopt;
  }
  if (!fs::exists(st)) {
    fs::path ancestor = out.parent_path();
    while (!ancestor.empty() && !fs::exists(fs::status(ancestor, ec)) &&
           ancestor != ancestor.parent_path()) {
      ancestor = ancestor.parent_path();
    }
    if (!fs::is_directory(fs::status(ancestor, ec))) {
      Fatal("cannot create output directory " + Quoted(output) + ": " + Quoted(ancestor.string()) +
            " is not a directory");
      return std::nullopt;
    }
  }
  fs::path c = fs::weakly_canonical(out, ec);
  if (ec) {
    Fatal("cannot resolve output directory " + Quoted(output) + ": " + ec.message());
    return std::nullopt;
  }
  return c;
}

// Checks the reference run: a directory that is not the output directory,
// holding at least one of the three reference files under the base name,
// each a regular file. A missing one is named in a warning (its differential
// file will not be written, and the run fails). Returns the canonical
// directory, or nothing after a message.
std::optional<fs::path> CheckReference(const std::string& reference, const fs::path& output,
                                       const std::string& base) {
  std::error_code ec;
  // The summary files are written before the reference is read back: a
  // reference that is the output directory would be overwritten by this
  // run and compared with itself.
  if (fs::weakly_canonical(fs::absolute(fs::path(reference), ec), ec) == output) {
    Fatal("--reference " + Quoted(reference) + " is the output directory itself");
    return std::nullopt;
  }
  fs::path r = fs::canonical(fs::path(reference), ec);
  if (ec || !fs::is_directory(r, ec)) {
    Fatal("--reference " + Quoted(reference) + " is not a directory");
    return std::nullopt;
  }
  std::vector<std::string> missing;
  // The three tables the differential output reads back, named as the
  // module names them.
  for (std::string_view suffix :
       {kZOTCaseStudiesSuffix, kZOTStepsDashBoardSuffix, kZOTDashBoardSuffix}) {
    const std::string name = base + std::string(suffix);
    const fs::path file = r / name;
    const fs::file_status st = fs::status(file, ec);
    if (!fs::exists(st)) {
      missing.push_back(name);
    } else if (!fs::is_regular_file(st)) {
      // Never opened: a FIFO would never end.
      Fatal("reference file " + Quoted(file.string()) + " is " + KindOf(st));
      return std::nullopt;
    }
  }
  if (missing.size() == 3) {
    Fatal("--reference " + Quoted(reference) + " holds none of " + missing[0] + ", " + missing[1] +
          ", " + missing[2]);
    return std::nullopt;
  }
  for (const std::string& m : missing) {
    std::fprintf(stderr,
                 "vizoduvo: warning: --reference %s has no %s; its differential file will not "
                 "be written\n",
                 Quoted(reference).c_str(), m.c_str());
  }
  return r;
}

}  // namespace vizoduvo
