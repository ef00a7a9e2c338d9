// Launcher words: split on blanks, the first one resolved once, on PATH
// when it names no path.
#include "ZOTLauncher.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZOTEnv.h"
#include "ZOTSysCalls.h"

namespace {

// The search path when PATH is unset, as the C library's exec functions use.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The regular-file test is needed because X_OK also succeeds on a directory that may be searched.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return zotsys::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         zotsys::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> SplitOnBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Trailing blanks leave start equal to i at the end of the text, which must not add an empty
    // word: " a " gives just "a".
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!zotsys::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The first executable regular file named `word` in the directories of PATH.
std::string LookUpOnPath(const std::string& word) {
  const char* env = ZOTGetEnv("PATH");
  std::string_view path = env ? env : kDefaultPath;
  while (!path.empty()) {
    const size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // The npos test ends the loop after the last directory: npos + 1 wraps to 0, so substr would
    // return the same text again and again.
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    // POSIX reads an empty entry as the working directory; here it is skipped, so ":/bin" searches
    // /bin alone.
    if (dir.empty()) continue;
    std::string candidate = Absolute(std::string(dir) + "/" + word);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace

bool ZOTLauncher::Make(std::string_view words, ZOTLauncher& launcher, std::string& why) {
  std::vector<std::string> split = SplitOnBlanks(words);
  if (split.empty()) {
    why = "the launcher holds no word";
    return false;
  }
  const std::string& first = split[0];
  std::string program;
  if (first.find('/') != std::string::npos) {
    program = Absolute(first);
    if (!IsExecutableFile(program)) {
      why = "launcher \"" + first + "\" is not an executable file";
      return false;
    }
  } else {
    program = LookUpOnPath(first);
    if (program.empty()) {
      why = "launcher \"" + first + "\" not found on PATH";
      return false;
    }
  }
  // The launcher is written only after every check has passed, so a refusal leaves it as it was.
  // The move must also follow the last use of `first`, which refers into `split`.
  launcher.words_ = std::move(split);
  launcher.program_ = std::move(program);
  return true;
}

// The command starts with the first word as it was typed, not with the resolved path; that path is
// kept apart in program_. Arguments are appended unchanged, with no splitting, so one with blanks
// or an empty one stays a single argument.
std::vector<std::string> ZOTLauncher::Command(const std::string& program,
                                              const std::vector<std::string>& args) const {
  std::vector<std::string> command = words_;
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}
