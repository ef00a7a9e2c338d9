// vizoduvo: the host program. It gathers the input logs, loads the
// measurement module, hands it the options and runs it over one site.
//
// The module is reached only through its plain C factory, found with dlsym;
// everything else goes through the operator's virtual functions. Standard
// output belongs to the module's own lines; the host writes to standard
// error only.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "HostConsole.h"
#include "OutputDirectory.h"
#include "ReportFormats.h"
#include "VerdictStep.h"
#include "VizoDuvo.h"
#include "VizoDuvoOper.h"
#include "VizoDuvoTemp.h"
#include "ZOTConsole.h"
#include "ZOTLauncher.h"
#include "ZOTProcess.h"
#include "ZOTSignalStop.h"
#include "ZOTTemporaryFiles.h"
#include "ZOTUnicodeString.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kFactoryName = "dsc_ZOTOPAMeasure_Create";
constexpr const char* kSlaveName = "dsc_ZOTOPAMeasure_EXE";
constexpr const char* kModuleFile = "libdsc_ZOTOPAMeasure.so";
#ifndef ZOT_INSTALL_LIBDIR
#define ZOT_INSTALL_LIBDIR "lib"
#endif

#ifndef ZOT_VERSION
#define ZOT_VERSION "unknown"
#endif

constexpr const char* kSynopsis =
    "usage: vizoduvo --output DIR [--reference DIR] [--options STRING]\n"
    "                [--no-dump] [--force-dump] [--module PATH] [--slave PATH]\n"
    "                [--slave-timeout SECONDS] [--launcher WORDS]\n"
    "                [--shared-temp DIR] [--keep-temp] [--quiet] [--log FILE]\n";

constexpr const char* kDescription =
    "Reads the measurement logs INPUT (a directory stands for every regular\n"
    "file below it, sorted by path) and writes the summary CSV files, and with\n"
    "--reference the differential CSV files, into DIR.\n";

constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0  every log was read and every output file written\n"
    "  1  a log could not be read or parsed, a slave failed (crashed, killed,\n"
    "     no result), or an output file could not be written\n"
    "  2  a usage error, an unusable output or reference directory, a missing\n"
    "     or unusable input, or a module that cannot be loaded; no log is read\n"
    "     and nothing is created\n"
    "  128+N  stopped by signal N (SIGINT, SIGTERM or SIGHUP): the slaves are\n"
    "     ended, the temporary files and directory removed; a file already in\n"
    "     place is whole, the others are as before the run\n"
    "Logs that name no test case are a warning only. With --verdict, a run that\n"
    "succeeded exits with the verdict's status: 0 no breach, 3 at least one\n"
    "breach, 2 usage or input error.\n";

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
  std::optional<std::string> sharedTemp;
  bool keepTemp = false;
  bool quiet = false;
  std::optional<std::string> log;
  VerdictRequest verdict;
  std::vector<std::string> inputs;
};

// How long the slaves have to end after a stop before they are killed.
constexpr int kSlaveGraceMs = 3000;

// The stop on SIGINT, SIGTERM or SIGHUP, on the thread that waits for them:
// the slaves are ended, the half-written files and the run's temporary
// directory removed (files already in place are whole), and one line says
// so; the process then exits with 128 + the signal.
void StopRun(int signal, bool keepTemp) {
  // The module's lines that would follow tell of slaves ended by this stop:
  // held back, unless a thread holds standard output (blocked on a full
  // pipe, say); that one is not waited for.
  ftrylockfile(stdout);
  ZOTEndStartedProcesses(kSlaveGraceMs);
  ZOTRemoveTemporaryFiles();
  OutputDirectory::AbandonOnStop();  // the output directory stays as before the run
  char buffer[32];
  std::string line = std::string("vizoduvo: stopped by ") + ZOTSignalName(signal, buffer);
  if (keepTemp) {
    const ZOTUnicodeString kept = ZOTRunTempDirectoryIfAny();
    line += kept.IsEmpty() ? std::string("; no temporary directory was made")
                           : "; temporary directory kept: " + kept.Str();
  } else {
    ZOTRemoveRunTempDirectoryForGood();
  }
  line += "; exit " + std::to_string(128 + signal) + "\n";
  if (::isatty(STDERR_FILENO) == 1) line.insert(0, "\r\033[K");  // over a progress counter
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t w = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    rest.remove_prefix(static_cast<size_t>(w));
  }
}

// A usage error: one line naming the problem, then where to look.
int UsageError(const std::string& reason) {
  std::fprintf(stderr, "vizoduvo: %s\nTry 'vizoduvo --help'.\n", reason.c_str());
  return kExitUsage;
}

// A one-line error that stops the run before any log is read.
int Fatal(const std::string& message) {
  std::fprintf(stderr, "vizoduvo: %s\n", message.c_str());
  return kExitUsage;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads a decimal count of seconds; rejects signs, blanks and overflow.
bool ParseSeconds(const std::string& text, unsigned& out) {
  if (text.empty() || text.size() > 9) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  out = value;
  return true;
}

// One command-line option: its name, the name of its value (empty for a
// flag), its help text, and what it does to the options. `set` returns an
// error message, or an empty text.
struct OptionSpec {
  std::string name;
  std::string valueName;  // empty for a flag
  std::string help;
  std::function<std::string(Options&, const std::string&)> set;
};

std::vector<OptionSpec> HostOptions() {
  return {
      {"--output", "DIR", "output directory (made when missing)",
       [](Options& o, const std::string& v) {
         o.output = v;
         return v.empty() ? std::string("--output needs a directory") : std::string();
       }},
      {"--reference", "DIR",
       "output directory of an earlier run to compare\n"
       "with",
       [](Options& o, const std::string& v) {
         o.reference = v;  // the last one given: the newest night
         return SetVerdictOption(&o.verdict, "--reference", v);
       }},
      {"--options", "STRING",
       "module options, blank-separated: OutOfProcess=N\n"
       "(-1: one slave per processor),\n"
       "Sections=@CSI|@ElucidationTags, KeyWords=a|b",
       [](Options& o, const std::string& v) {
         o.moduleOptions = v;
         return std::string();
       }},
      {"--no-dump", "", "write no summary files",
       [](Options& o, const std::string&) {
         o.noDump = true;
         return std::string();
       }},
      {"--force-dump", "", "write the summary files even with --no-dump",
       [](Options& o, const std::string&) {
         o.forceDump = true;
         return std::string();
       }},
      {"--module", "PATH",
       "module to load (default:\n"
       "../lib/libdsc_ZOTOPAMeasure.so beside this program)",
       [](Options& o, const std::string& v) {
         o.module = v;
         return std::string();
       }},
      {"--slave", "PATH",
       "slave program (default: dsc_ZOTOPAMeasure_EXE\n"
       "beside this program)",
       [](Options& o, const std::string& v) {
         o.slave = v;
         return std::string();
       }},
      {"--slave-timeout", "SECONDS",
       "kill a slave that runs longer (default: no\n"
       "limit)",
       [](Options& o, const std::string& v) {
         return ParseSeconds(v, o.slaveTimeout)
                    ? std::string()
                    : "--slave-timeout needs a whole number of seconds, not " + Quoted(v);
       }},
      {"--launcher", "WORDS",
       "start every slave through these words (split on\n"
       "blanks, no shell), e.g. \"srun --exact --ntasks=1\n"
       "--quiet\"; the slave's path and arguments follow",
       [](Options& o, const std::string& v) {
         o.launcher = v;
         return v.find_first_not_of(" \t") == std::string::npos
                    ? std::string("--launcher needs at least one word")
                    : std::string();
       }},
      {"--shared-temp", "DIR",
       "make the run's private directory under DIR, a\n"
       "directory the slaves' machines share (default:\n"
       "$TMPDIR)",
       [](Options& o, const std::string& v) {
         o.sharedTemp = v;
         return v.empty() ? std::string("--shared-temp needs a directory") : std::string();
       }},
      {"--keep-temp", "",
       "keep the run's temporary directory and print\n"
       "its path",
       [](Options& o, const std::string&) {
         o.keepTemp = true;
         return std::string();
       }},
      {"--quiet", "",
       "show only the module's failure lines (\"<*\",\n"
       "\"<**\", a log's end line ending in \"FAILED\")\n"
       "and the host's messages",
       [](Options& o, const std::string&) {
         o.quiet = true;
         return std::string();
       }},
      {"--log", "FILE",
       "keep the module's lines in FILE; the console\n"
       "shows what --quiet shows",
       [](Options& o, const std::string& v) {
         o.log = v;
         return v.empty() ? std::string("--log needs a file name") : std::string();
       }},
      {"--history", "DIR",
       "earlier nights for --verdict: the\n"
       "sub-directories of DIR, sorted by name",
       [](Options& o, const std::string& v) {
         return SetVerdictOption(&o.verdict, "--history", v);
       }},
      {"--verdict", "",
       "after the run, judge it against --reference\n"
       "or --history with vizoduvo-verdict (beside\n"
       "this program)",
       [](Options& o, const std::string& v) {
         return SetVerdictOption(&o.verdict, "--verdict", v);
       }},
      {"--tolerance", "FILE", "tolerance rules for --verdict",
       [](Options& o, const std::string& v) {
         return SetVerdictOption(&o.verdict, "--tolerance", v);
       }},
  };
}

// The host's options, then the verdict's report options, passed through to it.
const std::vector<OptionSpec>& OptionTable() {
  static const std::vector<OptionSpec> table = [] {
    std::vector<OptionSpec> rows = HostOptions();
    for (const verdict::ReportFormat& f : verdict::ReportFormats()) {
      const std::string name = f.option;
      rows.push_back({name, f.valueName, std::string(f.help) + " (with --verdict)",
                      [name](Options& o, const std::string& v) {
                        return SetVerdictOption(&o.verdict, name, v);
                      }});
    }
    return rows;
  }();
  return table;
}

// The whole help text: synopsis, description, every option of the table,
// the exit statuses.
std::string HelpText() {
  std::string text = kSynopsis;
  // The verdict's options, then the inputs, wrapped under the synopsis.
  {
    std::vector<std::string> words = {"[--verdict", "[--history DIR]", "[--tolerance FILE]"};
    for (const verdict::ReportFormat& f : verdict::ReportFormats())
      words.push_back("[" + std::string(f.option) + " " + f.valueName + "]");
    words.back() += "]";
    words.push_back("INPUT...");
    std::string row = "               ";
    for (const std::string& w : words) {
      if (row.size() + 1 + w.size() > 74) {
        text += row + "\n";
        row = "                 ";
      } else {
        row += ' ';
      }
      row += w;
    }
    text += row + "\n";
  }
  text += "\n";
  text += kDescription;
  text += "\n";
  auto line = [&text](const std::string& left, std::string_view help) {
    constexpr size_t kColumn = 27, kWidth = 79;
    std::string head = "  " + left;
    head.resize(std::max(head.size() + 1, kColumn), ' ');
    std::string_view rest = help;
    bool first = true;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      // A line longer than the column leaves breaks at its last blank that fits.
      if (std::min(nl, rest.size()) > kWidth - kColumn) {
        const size_t blank = rest.rfind(' ', kWidth - kColumn);
        if (blank != std::string_view::npos && blank > 0) {
          text += first ? head : std::string(kColumn, ' ');
          text += rest.substr(0, blank);
          text += '\n';
          first = false;
          rest = rest.substr(blank + 1);
          continue;
        }
      }
      text += first ? head : std::string(kColumn, ' ');
      text += rest.substr(0, nl);
      text += '\n';
      first = false;
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  };
  for (const OptionSpec& o : OptionTable()) {
    line(o.name + (o.valueName.empty() ? "" : " " + o.valueName), o.help);
  }
  line("--help", "print this help");
  line("--version", "print the version");
  text += "\n";
  text += kExitStatus;
  return text;
}

// Parses the command line. Returns -1 when the run may go on, else the exit
// status (0 after --help or --version).
int ParseArguments(int argc, char** argv, Options& opt) {
  bool sawOutput = false;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      opt.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(HelpText().c_str(), stdout);
      return kExitOk;
    }
    if (arg == "--version") {
      std::printf("vizoduvo %s\n", ZOT_VERSION);
      return kExitOk;
    }
    // --name=value or --name value.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const auto& table = OptionTable();
    auto spec = std::find_if(table.begin(), table.end(),
                             [&name](const OptionSpec& o) { return name == o.name; });
    if (spec == table.end()) return UsageError("unknown option " + Quoted(name));
    std::string value;
    if (spec->valueName.empty()) {
      if (inlineValue) return UsageError("option " + name + " takes no value");
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return UsageError("option " + name + " needs a value");
    }
    if (const std::string error = spec->set(opt, value); !error.empty()) return UsageError(error);
    if (name == "--output") sawOutput = true;
  }
  if (!sawOutput) return UsageError("--output DIR is required");
  if (opt.inputs.empty()) return UsageError("no INPUT given");
  return -1;
}

// Checks the module's option string as the module will read it: blank-
// separated KEY=VALUE words, KEY one of the module's, an integer after
// "OutOfProcess=". Returns an error message, or an empty text.
std::string CheckModuleOptions(const std::string& options) {
  static constexpr std::string_view kKeys[] = {"OutOfProcess=", "Sections=", "KeyWords="};
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find(' ', start);
    if (end == std::string::npos) end = options.size();
    const std::string_view word = std::string_view(options).substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const size_t eq = word.find('=');
    const std::string_view key = word.substr(0, eq == std::string_view::npos ? eq : eq + 1);
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      return "--options: unknown module option " + Quoted(word) +
             " (known: OutOfProcess=, Sections=, KeyWords=)";
    }
    if (key == "OutOfProcess=") {
      std::string_view v = word.substr(eq + 1);
      const std::string_view digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
      const bool integer =
          !digits.empty() && digits.size() <= 9 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!integer) return "--options: OutOfProcess= needs an integer, not " + Quoted(v);
    }
  }
  return {};
}

// The slave count the module will read from its options: the last
// "OutOfProcess=" value, 0 (in process) without one. The options are checked.
long OutOfProcessCount(const std::string& options) {
  long count = 0;
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find(' ', start);
    if (end == std::string::npos) end = options.size();
    const std::string word = options.substr(start, end - start);
    start = end + 1;
    if (word.rfind("OutOfProcess=", 0) == 0) count = std::strtol(word.c_str() + 13, nullptr, 10);
  }
  return count;
}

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
  const char* value = std::getenv("XUP_LOG_NAME");
  if (value == nullptr) return std::string("ZOTOPAMeasure");
  std::string_view v = value;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.empty() || v == "." || v == ".." ||
      std::string_view(value).find('/') != std::string::npos) {
    Fatal("XUP_LOG_NAME " + Quoted(value) +
          " cannot be a base name (empty, \".\", \"..\" or holding \"/\")");
    return std::nullopt;
  }
  return std::string(value);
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

// Expands the inputs into the list of logs, in the order the run visits
// them: files as given; a directory as every regular file below it, sorted
// by path in byte order; nothing that lies in the output directory. Returns
// false (after a message) when an input does not exist or is neither a
// regular file nor a directory (a FIFO or a device would never end).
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
  for (const char* suffix : {".CaseStudies.csv", ".StepsDashBoard.csv", ".DashBoard.csv"}) {
    const fs::path file = r / (base + suffix);
    const fs::file_status st = fs::status(file, ec);
    if (!fs::exists(st)) {
      missing.push_back(base + suffix);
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

// The program to start as the slave: an absolute path, never looked up on PATH.
std::optional<fs::path> SlavePath(const Options& opt, const fs::path& exeDir) {
  std::error_code ec;
  fs::path p = opt.slave ? fs::absolute(fs::path(*opt.slave), ec) : exeDir / kSlaveName;
  if (ec) return std::nullopt;
  return p.lexically_normal();
}

// The module installed with the host: <bin>/../<libdir>/, or <bin>/../lib/
// (the build tree, and installs whose library directory is lib).
fs::path DefaultModule(const fs::path& exeDir) {
  fs::path installed = (exeDir / ".." / ZOT_INSTALL_LIBDIR / kModuleFile).lexically_normal();
  std::error_code ec;
  if (fs::exists(installed, ec)) return installed;
  return (exeDir / ".." / "lib" / kModuleFile).lexically_normal();
}

// Loads the module and returns its factory, or null after a one-line message.
VizoDuvoFactory LoadFactory(const fs::path& module) {
  // RTLD_NOW: a module with unresolved symbols fails here, not mid-run.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    Fatal("cannot load module \"" + module.string() + "\": " + (why ? why : "unknown error"));
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(handle, kFactoryName);
  if (!sym) {
    Fatal("module \"" + module.string() + "\" has no " + kFactoryName);
    dlclose(handle);
    return nullptr;
  }
  // The handle stays open for the life of the process: the module's statics
  // and the virtual tables of its objects must outlive every object it made.
  return reinterpret_cast<VizoDuvoFactory>(sym);
}

// The first few of `paths`, quoted, for a one-line message.
std::string FirstFew(const std::vector<std::string>& paths) {
  constexpr size_t kShown = 3;
  std::string text;
  for (size_t i = 0; i < paths.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += Quoted(paths[i]);
  }
  if (paths.size() > kShown) text += ", ...";
  return text;
}

// Runs the operator over the site and returns the exit status.
// `logFd`: the --log file, or -1.
int RunSite(VizoDuvoOper* made, const Options& opt, const fs::path& output,
            const std::optional<fs::path>& reference, const std::vector<std::string>& files,
            int logFd) {
  long rc = 0;
  std::vector<ZOTUnicodeString> failed;
  std::vector<ZOTUnicodeString> withoutCase;
  int otherFailures = 0;
  int failures = 0;
  HostConsole console;
  if (logFd >= 0) console.LogTo(logFd);
  console.Start(opt.quiet, true);
  // Declared before the site so that, also when GlobalRun throws, the
  // operator goes first and the site then destroys any report left.
  std::unique_ptr<VizoDuvoOper> oper(made);
  {
    VizoDuvo site;
    site._OutputDirectory = ZOTUnicodeString(output.string());
    if (reference) {
      site._ReferenceDirectory = ZOTUnicodeString(reference->string());
      site._HasReference = 1;
    }
    for (const std::string& f : files) site.AddFile(ZOTUnicodeString(f));
    site.SetProgress([&console](int done, int total) { console.Progress(done, total); });
    // A stream read back is of no more use: removed at once, its bytes need
    // never reach the disk. --keep-temp keeps them all.
    site.SetRemoveStreamsAfterUse(!opt.keepTemp);

    oper->_NoDump = opt.noDump ? 1 : 0;
    oper->_ForceDump = opt.forceDump ? 1 : 0;
    oper->InitOptions(ZOTUnicodeString(opt.moduleOptions));
    rc = oper->GlobalRun(&site);
    std::fflush(stdout);
    failures = site.FailureCount();
    otherFailures = site.OtherFailureCount();
    failed = site.FailedFiles();
    withoutCase = site.FilesWithoutCaseStudy();
    // The operator goes before the site: the site then destroys any report
    // the clean pass left, while the module is still loaded.
    oper.reset();
  }
  console.Finish();
  if (const int err = console.LogError(); err != 0) {
    std::fprintf(stderr, "vizoduvo: cannot write the log %s: %s\n", Quoted(*opt.log).c_str(),
                 std::strerror(err));
    ++otherFailures;
  }

  // Logs that named no test case (empty, binary, not a measurement log) are
  // no failure, but a run of them is rarely what was meant.
  std::vector<std::string> unnamed;
  for (const ZOTUnicodeString& p : withoutCase) {
    const bool alsoFailed = std::any_of(failed.begin(), failed.end(),
                                        [&p](const ZOTUnicodeString& f) { return f == p; });
    if (!alsoFailed) unnamed.push_back(p.Str());
  }
  if (!unnamed.empty()) {
    std::fprintf(stderr, "vizoduvo: warning: %zu log(s) named no test case: %s\n", unnamed.size(),
                 FirstFew(unnamed).c_str());
  }
  if (otherFailures > 0) {
    std::fprintf(stderr, "vizoduvo: %d output file(s) or pass(es) failed\n", otherFailures);
  }
  const int status = (rc == 0 && failures == 0 && console.LogError() == 0) ? kExitOk : kExitFailed;
  std::fprintf(stderr, "vizoduvo: %zu log(s) read, %zu named a test case, %zu failed; exit %d\n",
               files.size(), files.size() - withoutCase.size(), failed.size(), status);
  return status;
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  // A standard descriptor left closed by the caller would be taken by the
  // first file opened, and console lines would land in it.
  ZOTOpenClosedStandardDescriptors();
  // Past a file-size limit a write fails with EFBIG (and is reported)
  // instead of ending the program. A standard output whose reader has gone
  // (`| head`) stops the console lines, not the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  Options opt;
  if (int rc = ParseArguments(argc, argv, opt); rc >= 0) return rc;
  // Before any thread is started, so that all of them leave the signals to
  // the one that waits for them.
  if (!ZOTStopOnSignals([keepTemp = opt.keepTemp](int signal) { StopRun(signal, keepTemp); })) {
    std::fprintf(stderr, "vizoduvo: warning: cannot watch for SIGINT, SIGTERM and SIGHUP\n");
  }
  if (std::string error = CheckModuleOptions(opt.moduleOptions); !error.empty()) {
    return UsageError(error);
  }
  if (std::string error = CheckVerdictRequest(opt.verdict, opt.noDump && !opt.forceDump);
      !error.empty()) {
    return UsageError(error);
  }

  // Everything is checked before anything is made: a run refused here leaves
  // no output directory behind.
  std::optional<std::string> base = BaseName();
  if (!base) return kExitUsage;

  std::optional<fs::path> exeDir = ExecutableDirectory();
  if (!exeDir) return Fatal("cannot find this program's own directory (/proc/self/exe)");
  const fs::path verdictProgram = VerdictProgram(*exeDir);
  if (opt.verdict.enabled && access(verdictProgram.c_str(), X_OK) != 0)
    return Fatal("no verdict program at " + Quoted(verdictProgram.string()));

  std::optional<fs::path> output = CheckOutput(opt.output);
  if (!output) return kExitUsage;

  std::optional<fs::path> reference;
  if (opt.reference) {
    reference = CheckReference(*opt.reference, *output, *base);
    if (!reference) return kExitUsage;
  }
  if (std::string error = CheckVerdictFiles(opt.verdict, *base); !error.empty())
    return Fatal(error);

  std::vector<std::string> files;
  if (!CollectInputs(opt.inputs, *output, files)) return kExitUsage;
  if (files.empty()) std::fprintf(stderr, "vizoduvo: no input file found\n");

  std::optional<fs::path> slave = SlavePath(opt, *exeDir);
  if (!slave) return Fatal("cannot resolve the slave program path");
  if (access(slave->c_str(), X_OK) != 0) {
    if (opt.slave) return Fatal("slave program " + Quoted(slave->string()) + " is not executable");
    std::fprintf(stderr,
                 "vizoduvo: note: no slave program at \"%s\"; out-of-process runs will fail\n",
                 slave->c_str());
  }

  // The launcher's program is resolved now, once: a run whose slaves could
  // not start is refused before any log is read.
  ZOTLauncher launcher;
  if (opt.launcher) {
    std::string why;
    if (!ZOTLauncher::Make(*opt.launcher, launcher, why)) return Fatal(why);
    if (OutOfProcessCount(opt.moduleOptions) == 0) {
      std::fprintf(stderr, "vizoduvo: note: --launcher has no effect without OutOfProcess=N\n");
    }
  }
  std::optional<fs::path> sharedTemp;
  if (opt.sharedTemp) {
    sharedTemp = CheckSharedTemp(*opt.sharedTemp);
    if (!sharedTemp) return kExitUsage;
  }

  // A module named without a directory is a file here, not a name for the
  // loader to look up on its search path.
  fs::path module = opt.module ? fs::absolute(fs::path(*opt.module)) : DefaultModule(*exeDir);
  VizoDuvoFactory factory = LoadFactory(module);
  if (!factory) return kExitUsage;

  // The run writes beside the output directory and is put in its place at
  // the end (see OutputDirectory.h).
  OutputDirectory outputDir;
  if (!outputDir.Prepare(*output)) return kExitUsage;
  // The log, when it lies in the output directory, is one of this run's files.
  int logFd = -1;
  if (opt.log) {
    fs::path log = fs::absolute(fs::path(*opt.log)).lexically_normal();
    if (log.parent_path() == outputDir.Dir()) {
      log = outputDir.WorkDir() / log.filename();
      ::unlink(log.c_str());  // a file kept from the earlier run stays as it was
    }
    logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (logFd < 0)
      return Fatal("cannot open the log " + Quoted(*opt.log) + ": " + std::strerror(errno));
  }
  ZOTSetProgramPath(kSlaveName, ZOTUnicodeString(slave->string()));
  ZOTSetProgramLauncher(kSlaveName, launcher);
  ZOTSetProcessTimeLimit(opt.slaveTimeout);
  if (sharedTemp) ZOTSetRunTempRoot(ZOTUnicodeString(sharedTemp->string()));

  int status = kExitFailed;
  bool placed = false;  // the run is in the output directory
  try {
    VizoDuvoOper* oper = nullptr;
    long made = factory(&oper);
    if (made != 0 || oper == nullptr) {
      Fatal("the module's factory made no operator");
      status = kExitUsage;
    } else {
      status = RunSite(oper, opt, outputDir.WorkDir(), reference, files, logFd);
      placed = outputDir.Commit();
      if (!placed) status = kExitFailed;
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vizoduvo: run stopped by an error: %s\n", e.what());
    status = kExitFailed;
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "vizoduvo: run stopped by an unknown error\n");
    status = kExitFailed;
  }

  if (logFd >= 0) ::close(logFd);
  if (opt.keepTemp) {
    // Named only when there is one: none is made for a run without logs, and
    // one that could not be made has no path.
    const ZOTUnicodeString kept = ZOTRunTempDirectoryIfAny();
    if (kept.IsEmpty()) {
      std::fprintf(stderr, "vizoduvo: no temporary directory was made\n");
    } else {
      std::fprintf(stderr, "vizoduvo: temporary directory kept: %s\n", kept.CastToCharPtr());
    }
  } else {
    ZOTRemoveRunTempDirectory();
  }
  // The verdict reads the summary files this run wrote; a run that failed
  // keeps its own status, and one not put in place is not judged.
  if (opt.verdict.enabled && placed) {
    // A standard output whose reader has gone takes no digest: the
    // verdict's status stays its own.
    ZOTConsoleStopIfReaderGone();
    const int verdictStatus = RunVerdict(verdictProgram, opt.verdict, outputDir.Dir());
    if (status == kExitOk) status = verdictStatus;
    std::fprintf(stderr, "vizoduvo: verdict exit %d; exit %d\n", verdictStatus, status);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

// Out of memory outside the run's own handling (which names what a shortage
// cost): one line, the run's temporary directory removed, exit 1. The line
// allocates nothing.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    static constexpr char kLine[] = "vizoduvo: out of memory; exit 1\n";
    if (::write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
    }
    try {
      ZOTRemoveRunTempDirectory();
    } catch (const std::bad_alloc&) {
      // No memory for the directory's state: none was made.
    }
    return kExitFailed;
  }
}
