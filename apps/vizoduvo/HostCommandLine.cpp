// The host's command line (HostCommandLine.h): the option table, which
// drives the parsing and the help text alike.
#include "HostCommandLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ReportFormats.h"

namespace vizoduvo {

namespace {

#ifndef ZOT_VERSION
// Stands in only when the build sets no version of its own; --version prints it with %s, so a
// definition must be a string.
#define ZOT_VERSION "unknown"
#endif

// Written by hand, unlike the option list below it in the help: a new host option needs a place
// here too. HelpText appends the verdict's words straight after the last newline.
constexpr const char* kSynopsis =
    "usage: vizoduvo --output DIR [--reference DIR] [--options STRING]\n"
    "                [--no-dump] [--force-dump] [--module PATH] [--slave PATH]\n"
    "                [--slave-timeout SECONDS] [--launcher WORDS] [--batch N]\n"
    "                [--shared-temp DIR] [--keep-temp] [--quiet] [--log FILE]\n";

constexpr const char* kDescription =
    "Reads the measurement logs INPUT (a directory stands for every regular\n"
    "file below it, sorted by path) and writes the summary CSV files, and with\n"
    "--reference the differential CSV files, into DIR.\n";

// The statuses 0, 1 and 2 repeat kExitOk, kExitFailed and kExitUsage as plain text, so a change to
// those constants must be made here as well.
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

// Reads a decimal count of seconds; rejects signs, blanks and overflow.
bool ParseSeconds(const std::string& text, unsigned& out) {
  // Nine digits give at most 999999999, which fits a 32-bit unsigned, so the sum below cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Written only on success: a refused text leaves the caller's value as it was.
  out = value;
  return true;
}

// One command-line option: its name, the name of its value (empty for a
// flag), its help text, and what it does to the options. `set` returns an
// error message, or an empty text.
struct OptionSpec {
  // Holds the leading dashes too, since ParseArguments compares it with the whole word before any
  // '='.
  std::string name;
  std::string valueName;  // empty for a flag
  std::string help;
  // Called once the value is known; a flag gets an empty text. A returned message becomes the
  // reason of a usage error.
  std::function<std::string(Options&, const std::string&)> set;
};

// The order of the rows is the order of the help. A newline in a help text forces a break there;
// HelpText wraps longer lines itself.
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
         // Each --reference also goes to the verdict request, while this field keeps one directory
         // only.
         o.reference = v;  // the last one given: the newest night
         return SetVerdictOption(&o.verdict, "--reference", v);
       }},
      {"--options", "STRING",
       "module options, blank-separated: OutOfProcess=N\n"
       "(-1: one slave per processor),\n"
       "Sections=@CSI|@ElucidationTags, KeyWords=a|b",
       [](Options& o, const std::string& v) {
         // Kept as given: the words are checked by CheckModuleOptions, not here. A second
         // --options replaces the first instead of adding to it.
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
         // 0 is accepted and equals the field's default, so it asks for no limit.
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
         // Blanks and tabs alone hold no word to start, and an empty value finds nothing either;
         // both are refused.
         return v.find_first_not_of(" \t") == std::string::npos
                    ? std::string("--launcher needs at least one word")
                    : std::string();
       }},
      {"--batch", "N",
       "out of process, N logs per slave process, one\n"
       "after the other (default: one, or with --launcher\n"
       "as many as their bytes call for, at most 256)",
       [](Options& o, const std::string& v) {
         // ParseSeconds serves as a plain reader of counts here. 0 has to be refused separately,
         // because a batch of 0 stands for an option that was not given.
         return ParseSeconds(v, o.batch) && o.batch >= 1
                    ? std::string()
                    : "--batch needs a whole number of logs, 1 or more, not " + Quoted(v);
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
  // Built at the first call and kept until the program ends, so the reference returned here and
  // the iterators ParseArguments takes from it stay valid.
  static const std::vector<OptionSpec> table = [] {
    std::vector<OptionSpec> rows = HostOptions();
    for (const verdict::ReportFormat& f : verdict::ReportFormats()) {
      // The setter outlives this loop, so it captures its own copy of the name; a reference would
      // dangle.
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
    // The bracket before --verdict stays open here, to show that the options after it belong to
    // --verdict.
    std::vector<std::string> words = {"[--verdict", "[--history DIR]", "[--tolerance FILE]"};
    for (const verdict::ReportFormat& f : verdict::ReportFormats())
      words.push_back("[" + std::string(f.option) + " " + f.valueName + "]");
    // Closes that bracket on the last verdict word, whichever it is, and so must run before
    // INPUT... is added.
    words.back() += "]";
    words.push_back("INPUT...");
    // One blank short of the synopsis indent, because a blank goes before each word that stays on
    // the row.
    std::string row = "               ";
    for (const std::string& w : words) {
      // The 1 is the blank before the word: a row of 60 characters takes a word of 13 (74 in all),
      // while one of 14 starts a new row.
      if (row.size() + 1 + w.size() > 74) {
        text += row + "\n";
        // One column deeper than the first row, so that wrapped words stand inside the open
        // bracket. The word follows without a further blank.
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
  // Writes one entry in two columns: `left` on the first row only, the help text from column 27
  // on, with blanks under `left` on the rows after it.
  auto line = [&text](const std::string& left, std::string_view help) {
    constexpr size_t kColumn = 27, kWidth = 79;
    std::string head = "  " + left;
    // Pads to the help column, but leaves at least one blank after a long name: "  --output DIR"
    // has 14 characters and grows to 27, while a head of 30 grows to 31.
    head.resize(std::max(head.size() + 1, kColumn), ' ');
    std::string_view rest = help;
    bool first = true;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      // A line longer than the column leaves breaks at its last blank that fits.
      if (std::min(nl, rest.size()) > kWidth - kColumn) {
        // The search starts at index 52 (79 - 27), so the piece before the blank has at most 52
        // characters. The line's newline, if it has one, lies further on and is never skipped.
        const size_t blank = rest.rfind(' ', kWidth - kColumn);
        // Without a blank to break at, the line is written whole below, however long. A blank at
        // index 0 would only give an empty row.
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
      // The end is tested first because npos + 1 wraps to 0: the same text would be taken again
      // without end.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  };
  for (const OptionSpec& o : OptionTable()) {
    line(o.name + (o.valueName.empty() ? "" : " " + o.valueName), o.help);
  }
  // ParseArguments handles these two before it looks at the table, so they have no row there and
  // are listed by hand.
  line("--help", "print this help");
  line("--version", "print the version");
  text += "\n";
  text += kExitStatus;
  return text;
}

}  // namespace

// A usage error: one line naming the problem, then where to look.
int UsageError(const std::string& reason) {
  std::fprintf(stderr, "vizoduvo: %s\nTry 'vizoduvo --help'.\n", reason.c_str());
  return kExitUsage;
}

// A one-line error that stops the run before any log is read.
int Fatal(const std::string& message) {
  // Prints but does not exit: the caller has to return the status, or its own failure value,
  // itself.
  std::fprintf(stderr, "vizoduvo: %s\n", message.c_str());
  return kExitUsage;
}

// Quotes inside the text are not escaped; the result is for messages, not for a shell.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Parses the command line. Returns -1 when the run may go on, else the exit
// status (0 after --help or --version).
int ParseArguments(int argc, char** argv, Options& opt) {
  bool sawOutput = false;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Inputs may stand between options. A lone "-" and an empty argument count as inputs, as does
    // everything after "--", even a second "--".
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      opt.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    // Acts as soon as it is reached: an error in an earlier argument is reported instead, and
    // later arguments are not looked at.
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
    // Tells "--output=", which gives an empty value, from "--output", which takes the next
    // argument.
    std::optional<std::string> inlineValue;
    // Splits at the first '=' only: "--options=OutOfProcess=4" gives the name "--options" and the
    // value "OutOfProcess=4". A word with a single dash is not split.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const auto& table = OptionTable();
    // Names must match in full; abbreviations are not accepted.
    auto spec = std::find_if(table.begin(), table.end(),
                             [&name](const OptionSpec& o) { return name == o.name; });
    if (spec == table.end()) return UsageError("unknown option " + Quoted(name));
    std::string value;
    if (spec->valueName.empty()) {
      if (inlineValue) return UsageError("option " + name + " takes no value");
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like, so "--output --quiet" names a directory
      // "--quiet". The increment keeps the loop from reading the value again.
      value = argv[++i];
    } else {
      return UsageError("option " + name + " needs a value");
    }
    // Setters run in command-line order, so for a plain field the last value given wins. The first
    // error ends the parsing, with the earlier options already stored in `opt`.
    if (const std::string error = spec->set(opt, value); !error.empty()) return UsageError(error);
    if (name == "--output") sawOutput = true;
  }
  // Tested after the loop, so that --help and --version work without an output directory or
  // inputs.
  if (!sawOutput) return UsageError("--output DIR is required");
  if (opt.inputs.empty()) return UsageError("no INPUT given");
  return -1;
}

// Checks the module's option string as the module will read it: blank-
// separated KEY=VALUE words, KEY one of the module's, an integer after
// "OutOfProcess=". Returns an error message, or an empty text.
std::string CheckModuleOptions(const std::string& options) {
  // Each key includes its '=', so a bare "Sections" is refused as unknown.
  static constexpr std::string_view kKeys[] = {"OutOfProcess=", "Sections=", "KeyWords="};
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find(' ', start);
    if (end == std::string::npos) end = options.size();
    // The view is taken of `options` itself; a view of options.substr() would point into a
    // temporary string already destroyed.
    const std::string_view word = std::string_view(options).substr(start, end - start);
    // May pass the end of the text by one, which the loop's condition allows for.
    start = end + 1;
    // Leading or repeated blanks give empty words, which are no error.
    if (word.empty()) continue;
    const size_t eq = word.find('=');
    // For "OutOfProcess=4" the '=' is at index 12 and the key is the first 13 characters. Without
    // '=' the whole word is the key and matches nothing.
    const std::string_view key = word.substr(0, eq == std::string_view::npos ? eq : eq + 1);
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      return "--options: unknown module option " + Quoted(word) +
             " (known: OutOfProcess=, Sections=, KeyWords=)";
    }
    if (key == "OutOfProcess=") {
      std::string_view v = word.substr(eq + 1);
      // Drops a single sign: "-1" leaves "1", whereas "-" leaves nothing and "--1" leaves "-1",
      // both refused below.
      const std::string_view digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
      const bool integer =
          !digits.empty() && digits.size() <= 9 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      // Only this key has its value checked; those of Sections= and KeyWords= pass as they are.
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
    // A string of its own, not a view, because strtol needs text that ends in a null character.
    const std::string word = options.substr(start, end - start);
    start = end + 1;
    // 13 is the length of "OutOfProcess=". Every match overwrites the count: "OutOfProcess=2
    // OutOfProcess=-1" gives -1. strtol reports no error here, hence the need for
    // CheckModuleOptions first.
    if (word.rfind("OutOfProcess=", 0) == 0) count = std::strtol(word.c_str() + 13, nullptr, 10);
  }
  return count;
}

}  // namespace vizoduvo
