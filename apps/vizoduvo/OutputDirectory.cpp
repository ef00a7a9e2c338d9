#include "OutputDirectory.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "format/ZOTOPAMeasure_SummaryFiles.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Whether `dir` is the working directory or lies above it: replacing it
// would leave this process and its caller in a removed directory.
bool HoldsWorkingDirectory(const fs::path& dir) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return false;
  auto d = dir.begin(), c = cwd.begin();
  for (; d != dir.end() && c != cwd.end(); ++d, ++c)
    if (*d != *c) return false;
  return d == dir.end();
}

bool IsMountPoint(const fs::path& dir) {
  struct stat self {
  }, parent{};
  return ::stat(dir.c_str(), &self) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

// Removes the earlier run's own entries from `dir`; false after a message.
bool RemoveRunFiles(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!OutputDirectory::RunWrites(it->path().filename().string())) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) {
      std::fprintf(stderr, "vizoduvo: cannot remove %s of the earlier run: %s\n",
                   Quoted(it->path()).c_str(), rm.message().c_str());
      return false;
    }
  }
  if (ec) {
    std::fprintf(stderr, "vizoduvo: cannot list output directory %s: %s\n", Quoted(dir).c_str(),
                 ec.message().c_str());
    return false;
  }
  return true;
}

// The regular files of `dir` that no run writes, linked into `work`, so
// that the run sees them where it saw them before (they are the same files).
void LinkKeptFiles(const fs::path& dir, const fs::path& work) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (OutputDirectory::RunWrites(name) || !it->is_regular_file(kind) || it->is_symlink(kind))
      continue;
    ::link(it->path().c_str(), (work / name).c_str());  // else moved at the end
  }
}

}  // namespace

ZOTMutex& OutputDirectory::Mutex() {
  static ZOTMutex mu;
  return mu;
}

OutputDirectory*& OutputDirectory::Active() {
  static OutputDirectory* active = nullptr;
  return active;
}

void OutputDirectory::AbandonOnStop() {
  ZOTMutexLock lock(Mutex());
  if (Active() == nullptr || !Active()->staged_) return;
  Active()->staged_ = false;
  std::error_code ec;
  fs::remove_all(Active()->work_.parent_path(), ec);
}

bool OutputDirectory::RunWrites(const std::string& name) {
  if (name == "Cache") return true;
  for (std::string_view suffix : kZOTOutputSuffixes)
    if (std::string_view(name).ends_with(suffix)) return true;
  return false;
}

bool OutputDirectory::Prepare(const fs::path& given) {
  const fs::path dir = given.has_filename() ? given : given.parent_path();  // "out/" is "out"
  dir_ = dir;
  std::error_code ec;
  const bool exists = fs::is_directory(dir, ec);
  if (!exists) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) {
      std::fprintf(stderr, "vizoduvo: cannot create output directory %s: %s\n", Quoted(dir).c_str(),
                   ec.message().c_str());
      return false;
    }
  }
  std::string why;
  if (exists && HoldsWorkingDirectory(dir)) {
    why = "it holds the working directory";
  } else if (exists && IsMountPoint(dir)) {
    why = "it is a mount point";
  } else {
    // DIR's own name inside a new hidden directory beside it: the run's paths
    // end as they will once in place.
    const fs::path holder =
        dir.parent_path() / ("." + dir.filename().string() + ".new-" + std::to_string(::getpid()));
    const fs::path work = holder / dir.filename();
    fs::remove_all(holder, ec);  // a leftover of an earlier process of this number
    ZOTMutexLock lock(Mutex());
    if (::mkdir(holder.c_str(), 0700) == 0) {
      if (::mkdir(work.c_str(), 0777) == 0) {
        struct stat st {};
        if (exists && ::stat(dir.c_str(), &st) == 0) ::chmod(work.c_str(), st.st_mode & 07777);
        work_ = work;
        stage_ = work.parent_path().string();
        staged_ = true;
        Active() = this;
        if (exists) LinkKeptFiles(dir, work);
        return true;
      }
      const int err = errno;
      ::rmdir(holder.c_str());
      errno = err;
    }
    if (!exists) {
      // Nothing to replace: the run writes into DIR made now.
      if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vizoduvo: cannot create output directory %s: %s\n",
                     Quoted(dir).c_str(), std::strerror(errno));
        return false;
      }
      work_ = dir;
      return true;
    }
    why = std::string("no new directory beside it: ") + std::strerror(errno);
  }
  std::fprintf(stderr,
               "vizoduvo: note: output directory %s is written in place (%s); the earlier "
               "run's files are removed first\n",
               Quoted(dir).c_str(), why.c_str());
  if (!RemoveRunFiles(dir)) return false;
  work_ = dir;
  return true;
}

bool OutputDirectory::Commit() {
  ZOTMutexLock lock(Mutex());
  if (!staged_) return true;
  std::error_code ec;
  if (fs::is_directory(dir_, ec)) {
    // What no run writes is kept: moved into the new directory.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (RunWrites(name)) continue;
      struct stat kept {
      }, there{};
      if (::lstat((work_ / name).c_str(), &there) == 0 && ::lstat(it->path().c_str(), &kept) == 0 &&
          kept.st_ino == there.st_ino && kept.st_dev == there.st_dev)
        continue;  // linked at the start
      // A name this run wrote itself (its --log, say) holds this run's file.
      if (::renameat2(AT_FDCWD, it->path().c_str(), AT_FDCWD, (work_ / name).c_str(),
                      RENAME_NOREPLACE) != 0 &&
          errno != EEXIST) {
        std::fprintf(stderr, "vizoduvo: cannot keep %s in the new output directory: %s\n",
                     Quoted(it->path()).c_str(), std::strerror(errno));
        return false;
      }
    }
    if (ec) {
      std::fprintf(stderr, "vizoduvo: cannot list output directory %s: %s\n", Quoted(dir_).c_str(),
                   ec.message().c_str());
      return false;
    }
    if (::renameat2(AT_FDCWD, work_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) != 0) {
      std::fprintf(stderr, "vizoduvo: cannot put the run in place of %s: %s; it is in %s\n",
                   Quoted(dir_).c_str(), std::strerror(errno), Quoted(work_).c_str());
      staged_ = false;
      return false;
    }
  } else if (::renameat2(AT_FDCWD, work_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_NOREPLACE) != 0) {
    std::fprintf(stderr, "vizoduvo: cannot put the run in place of %s: %s; it is in %s\n",
                 Quoted(dir_).c_str(), std::strerror(errno), Quoted(work_).c_str());
    staged_ = false;
    return false;
  }
  // work_ now names the earlier run (or nothing).
  fs::remove_all(work_.parent_path(), ec);
  if (ec)
    std::fprintf(stderr, "vizoduvo: warning: cannot remove the earlier run in %s: %s\n",
                 Quoted(work_).c_str(), ec.message().c_str());
  staged_ = false;
  work_ = dir_;
  return true;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP)
    ::rmdir(path);
  else
    ::unlink(path);
  return 0;
}

}  // namespace

void OutputDirectory::Abandon() {
  ZOTMutexLock lock(Mutex());
  if (Active() == this) Active() = nullptr;
  if (!staged_) return;
  staged_ = false;
  // With nftw, on a path kept for it: nothing here allocates through
  // operator new, so that a run out of memory leaves no staging directory.
  ::nftw(stage_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}
