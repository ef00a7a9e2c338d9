// The host's command line: its options, the help text, the checks of the
// module's option string, and the one-line errors that stop a run before
// any log is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VerdictStep.h"

namespace vizoduvo {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string output;
  std::optional<std::string> reference;
  std::string moduleOptions;
  bool noDump = false;
  bool forceDump = false;
  std::optional<std::string> module;
  std::optional<std::string> slave;
  unsigned slaveTimeout = 0;
  std::optional<std::string> launcher;
  // Logs per slave process; 0 when not given (sized from the logs' bytes
  // with a launcher, one log per slave without).
  unsigned batch = 0;
  std::optional<std::string> sharedTemp;
  bool keepTemp = false;
  bool quiet = false;
  std::optional<std::string> log;
  VerdictRequest verdict;
  std::vector<std::string> inputs;
};

// A usage error: prints "vizoduvo: <reason>" and where to look on standard
// error; returns kExitUsage.
int UsageError(const std::string& reason);
// A one-line error that stops the run before any log is read: prints
// "vizoduvo: <message>" on standard error; returns kExitUsage.
int Fatal(const std::string& message);
// `text` between double quotes, as paths stand in messages.
std::string Quoted(std::string_view text);

// Parses the command line into `opt`. Returns -1 when the run may go on,
// else the exit status (0 after --help or --version, kExitUsage after a
// usage error, already printed).
int ParseArguments(int argc, char** argv, Options& opt);

// Checks the module's option string as the module will read it: blank-
// separated KEY=VALUE words, KEY one of the module's, an integer after
// "OutOfProcess=". Returns an error message, or an empty text.
std::string CheckModuleOptions(const std::string& options);
// The slave count the module will read from its options: the last
// "OutOfProcess=" value, 0 (in process) without one. The options are checked.
long OutOfProcessCount(const std::string& options);

}  // namespace vizoduvo
