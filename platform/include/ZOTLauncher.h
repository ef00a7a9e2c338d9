// A launcher: the command a program is started through, such as a batch
// scheduler's job-step command ("srun --exact --ntasks=1 --quiet"). The
// program is then run as the launcher's words, followed by the program's
// absolute path and its arguments. No shell is involved: the words are split
// on blanks and handed over exactly as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ZOTLauncher {
 public:
  // An empty launcher: programs are started directly.
  ZOTLauncher() = default;

  // Splits `words` on blanks (spaces and tabs) and resolves the first word
  // to the program to start: a word holding '/' is a path, made absolute
  // against the working directory; any other word is looked up in the
  // directories of PATH (empty entries, which would mean the working
  // directory, are passed over). Returns true and fills `launcher`; returns
  // false, with `why` naming the launcher and the reason, when `words` holds
  // no word or the first one names no executable regular file.
  static bool Make(std::string_view words, ZOTLauncher& launcher, std::string& why);

  bool IsEmpty() const { return words_.empty(); }
  // The absolute path of the program the first word names.
  const std::string& Program() const { return program_; }
  // The words as given (the first one as written, not resolved).
  const std::vector<std::string>& Words() const { return words_; }

  // The argument vector that starts `program` (an absolute path) with
  // `args` through the launcher: the words, `program`, then `args`.
  std::vector<std::string> Command(const std::string& program,
                                   const std::vector<std::string>& args) const;

 private:
  std::vector<std::string> words_;
  std::string program_;
};
