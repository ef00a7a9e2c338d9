// ZOTTestDir: a fresh directory for one test, removed with all it holds at
// the end; for tests only.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The names in `dir` but "." and "..", sorted; empty when it cannot be read.
inline std::vector<std::string> ZOTTestDirNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string ZOTTestReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes `bytes` to the file at `path`, replacing it; false when it cannot.
inline bool ZOTTestWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f.flush());
}

class ZOTTestDir {
 public:
  // Made under TMPDIR (or /tmp) with `tag` in its name; Path() is empty when
  // it could not be made.
  explicit ZOTTestDir(const char* tag = "zot_test") {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + tag + ".XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  // Tests may leave directories they made read-only: each one is made
  // writable again before the removal.
  ~ZOTTestDir() {
    if (path_.empty()) return;
    nftw(path_.c_str(), MakeWritable, 16, FTW_PHYS);
    nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  ZOTTestDir(const ZOTTestDir&) = delete;
  ZOTTestDir& operator=(const ZOTTestDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const { return ZOTTestDirNames(path_); }

 private:
  static int MakeWritable(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
    return 0;
  }
  static int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
  }
  std::string path_;
};
