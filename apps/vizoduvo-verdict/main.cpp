// vizoduvo-verdict: compares the summary files of a run with those of a
// reference run, or of several earlier nights, and says, per test case, per
// step and per step within each test case, what got slower or bigger, with
// an exit status for CI: 0 no breach, 3 at least one breach, 2 usage or input
// error. With --calibrate, suggests tolerance rules from the earlier nights.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Accept.h"
#include "Calibrate.h"
#include "ChangeReports.h"
#include "Changes.h"
#include "ConsoleReport.h"
#include "Format.h"
#include "History.h"
#include "Level.h"
#include "LoadNights.h"
#include "Output.h"
#include "ReportFormats.h"
#include "Site.h"
#include "Verdict.h"
#include "ZOTProcessors.h"
#include "ZOTSignalStop.h"
#include "ZOTTemporaryFiles.h"

namespace fs = std::filesystem;

namespace {

// Turns the command line into one of four jobs over a list of nights' directories: verdict,
// calibration, change points or site. ParseArguments fills Options and settles the mode,
// NightDirectories expands the night options into directories, and main then dispatches to
// Calibrate, Changes or Site, or carries on with the verdict itself. The steps share one
// convention: a result of -1 means go on, and 0 or more is the exit status to return at once.
// Inputs are named or loaded first and outputs checked against them, so that a refused output
// costs no analysis and no input is overwritten.
constexpr const char* kProgram = "vizoduvo-verdict";
#ifndef ZOT_VERSION
#define ZOT_VERSION "unknown"
#endif
constexpr const char* kVersion = ZOT_VERSION;

// Both UsageError and Fatal return this. It must stay 0 or more, because callers take a negative
// result as "go on" and would otherwise run past an error.
constexpr int kExitUsage = 2;

// The usage text; the report options come from the table of formats.
std::string Usage() {
  std::string text = "Usage: vizoduvo-verdict";
  constexpr size_t kIndent = 24, kWidth = 92;
  size_t column = text.size();
  // Appends one word to the synopsis, breaking the line first when a space and the word would pass
  // kWidth. The text starts at column 23; "--current DIR" takes it to 37, "--reference DIR..." to
  // 56 and "[--history DIR]..." to 75. "[--false-alarms Q]" would reach 94, over 92, so it opens a
  // new line. The break indents by kIndent - 1 because the space before the word supplies the last
  // column, which puts it under the first option.
  auto word = [&](std::string_view w) {
    if (column + 1 + w.size() > kWidth) {
      text += "\n" + std::string(kIndent - 1, ' ');
      column = kIndent - 1;
    }
    text += ' ';
    text += w;
    column += 1 + w.size();
  };
  for (const char* w :
       {"--current DIR", "--reference DIR...", "[--history DIR]...", "[--false-alarms Q]",
        "[--tolerance FILE]", "[--accept FILE]", "[--write-accept FILE]"})
    word(w);
  for (const verdict::ReportFormat& f : verdict::ReportFormats())
    word("[" + std::string(f.option) + " " + std::string(f.valueName) + "]");
  for (const char* w : {"[--top N]", "[--quiet]"}) word(w);
  text +=
      "\n"
      "       vizoduvo-verdict --calibrate --history DIR | --reference DIR...\n"
      "                        [--tolerance-out FILE]\n"
      "       vizoduvo-verdict --changes --history DIR | --reference DIR... [--min-segment N]\n"
      "                        [--change-p P] [--tolerance FILE] [--accept FILE]\n"
      "                        [report options] [--top N]\n"
      "       vizoduvo-verdict --site DIR --history DIR | --reference DIR... [--tolerance FILE]\n"
      "                        [--noise-k K] [--false-alarms Q] [--accept FILE]\n"
      "                        [--write-accept FILE] [--top N]\n"
      "Compares the summary files of two runs of vizoduvo (same base name: XUP_LOG_NAME or\n"
      "ZOTOPAMeasure) per test case, per step and per step within each test case; against\n"
      "two or more earlier nights, with the median of the nights and their noise band.\n"
      "\n"
      "  --current DIR      output directory of the run to judge\n"
      "  --reference DIR    output directory of the run to compare with; given again, earlier\n"
      "                     nights, oldest first\n"
      "  --history DIR      earlier nights: the sub-directories of DIR, sorted by name (the\n"
      "                     current run, when among them, left out)\n"
      "  --false-alarms Q   the chance that a night of noise alone breaks at all: family-wise\n"
      "                     control over all figures of the night (Holm; default 0.01)\n"
      "  --noise-k K        width of the nights' band shown beside a figure without a noise\n"
      "                     model: median +/- K x 1.4826 x MAD (default 3)\n"
      "  --tolerance FILE   tolerance rules, one a line (default: * +10% floor=0)\n"
      "  --accept FILE      accepted changes: series judged against their nights since a\n"
      "                     deliberate change of level only; with --changes, its change\n"
      "                     points are left out\n"
      "  --write-accept FILE  tonight's findings (with --site, the newest night's) as an\n"
      "                     accepted-changes file, to review\n";
  // The same table feeds the synopsis above and these help lines, so a format added to it shows up
  // in both.
  for (const verdict::ReportFormat& f : verdict::ReportFormats()) {
    std::string head = "  " + std::string(f.option) + " " + std::string(f.valueName);
    // The help text starts at column 21, as in the fixed lines of the literal above. A head of 21
    // or more characters still gets one space, so the option and its help never run together.
    head.resize(std::max(head.size() + 1, size_t{21}), ' ');
    text += head + std::string(f.help) + "\n";
  }
  text +=
      "  --top N            regressions and improvements shown per level (default 10)\n"
      "  --quiet            print no digest on standard output\n"
      "  --calibrate        suggest tolerance rules from the nights' changes from one night\n"
      "                     to the next, on standard output or in --tolerance-out FILE\n"
      "  --changes          find the change points of every series over the nights: when it\n"
      "                     moved to a new level and held there (E-divisive means, t-test);\n"
      "                     the report options then write the changes\n"
      "  --site DIR         write a static site of the nights into DIR: an index of the\n"
      "                     nights, each judged against the nights before it, a page\n"
      "                     per test case and per step with its trends, a search box\n"
      "  --min-segment N    nights on either side of a change, 2 or more (default 3); with\n"
      "                     --history, the verdict judges each series against its nights\n"
      "                     since its last change point\n"
      "  --change-p P       significance of a change, between 0 and 1 (default 0.0001)\n"
      "  --help, --version  print this help or the version and exit\n"
      "\n"
      "A report FILE of '-', /dev/stdout, a device or a FIFO is written straight through; a\n"
      "regular file is replaced whole; anything else (a directory ...) is refused.\n"
      "Exit status: 0 no breach (or calibrated), 3 at least one breach, 2 usage or input error\n"
      "(nothing compared included).\n";
  return text;
}

// What was asked for, before defaults. The optionals keep "not given" apart from a given value:
// ParseArguments needs that to refuse an option in a mode that does not take it, and the defaults
// are filled in later, where each value is used.
struct Options {
  std::string current;
  // --reference and --history in the order given.
  std::vector<std::pair<bool /*history*/, std::string>> nights;
  std::optional<std::string> tolerance, toleranceOut, accept, writeAccept;
  // The report files asked for, one per row of verdict::ReportFormats().
  std::vector<std::optional<std::string>> reports =
      std::vector<std::optional<std::string>>(verdict::ReportFormats().size());
  std::optional<double> noiseK, falseAlarms;
  std::optional<size_t> top;
  bool quiet = false;
  bool calibrate = false;
  bool changes = false;
  std::optional<std::string> site;  // --site DIR
  std::optional<size_t> minSegment;
  std::optional<double> changeP;
};

// For a wrong command line: adds the hint at --help, which Fatal leaves out. It returns the
// status, so callers can write `return UsageError(...)`. The message is passed as an argument and
// not as the format, so a '%' in a file name is printed as it stands.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
  return kExitUsage;
}

// For input or output that fails although the command line was well formed; same status as
// UsageError.
int Fatal(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kExitUsage;
}

// Accepts a string only when the whole of it is a number: "3x" stops before the end and is
// refused, as are an empty string, a leading space and a leading '+'. from_chars also reads "inf"
// and "nan", hence the isfinite test. *value may be overwritten even when the result is false
// ("-1" stores -1), so callers parse into a local and copy it on success.
bool ParseNonNegative(const std::string& s, double* value) {
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(*value) && *value >= 0;
}

// Digits only, nine at most, so the largest result is 999999999. That cannot overflow strtoul and
// still fits an int, which the casts in ChangeOptionsOf and Threads count on. *n is left alone on
// failure.
bool ParseCount(const std::string& s, size_t* n) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *n = std::strtoul(s.c_str(), nullptr, 10);
  return true;
}

// Returns -1 to go on, or the exit status.
int ParseArguments(int argc, char** argv, Options* opt) {
  bool haveCurrent = false;
  // Arguments are taken from left to right and the first one that decides the outcome ends the
  // scan: --help after an unknown option is not reached. A single-valued option given again
  // replaces the earlier value, while --reference and --history add up.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", kProgram, kVersion);
      return 0;
    }
    if (arg == "--quiet" || arg == "-q") {
      opt->quiet = true;
      continue;
    }
    if (arg == "--calibrate") {
      opt->calibrate = true;
      continue;
    }
    if (arg == "--changes") {
      opt->changes = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    // Splits "--name=value" at the first '=', so "--tolerance=a=b" gives the value "a=b". The
    // flags above are compared with the whole argument; "--quiet=1" therefore misses them, arrives
    // here as the name "--quiet" and is refused as unknown.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    static const std::vector<std::string> withValue = {
        "--current",      "--reference",     "--history",     "--tolerance", "--top",
        "--noise-k",      "--tolerance-out", "--min-segment", "--change-p",  "--site",
        "--false-alarms", "--accept",        "--write-accept"};
    const verdict::ReportFormat* format = verdict::FindReportFormat(name);
    // The name is checked before a value is fetched, so a mistyped option at the end of the line
    // is called unknown and not short of a value.
    if (!format && std::find(withValue.begin(), withValue.end(), name) == withValue.end())
      return UsageError(arg.starts_with("-") ? "unknown option '" + arg + "'"
                                             : "unexpected argument '" + arg + "'");
    if (!inlineValue) {
      if (i + 1 >= argc) return UsageError("option '" + name + "' needs a value");
      // The next argument is taken whatever it starts with. A report FILE of "-" needs this.
      value = argv[++i];
    }
    // Covers both "--current=" and an empty argument after the option, so haveCurrent implies that
    // opt->current is not empty.
    if (value.empty()) return UsageError("option '" + name + "' needs a non-empty value");
    if (format) {
      // The offset of the row within the table is also its index in opt->reports. This holds only
      // while FindReportFormat returns a pointer into the table that ReportFormats() gives.
      opt->reports[static_cast<size_t>(format - verdict::ReportFormats().data())] = value;
    } else if (name == "--current") {
      opt->current = value;
      haveCurrent = true;
    } else if (name == "--reference" || name == "--history") {
      opt->nights.emplace_back(name == "--history", value);
    } else if (name == "--tolerance-out") {
      opt->toleranceOut = value;
    } else if (name == "--site") {
      opt->site = value;
    } else if (name == "--noise-k") {
      double k = 0;
      if (!ParseNonNegative(value, &k))
        return UsageError("--noise-k needs a number, 0 or more, not '" + value + "'");
      opt->noiseK = k;
    } else if (name == "--false-alarms") {
      double q = 0;
      // ParseNonNegative lets 0 through, so both open ends are tested here: 0 and 1 are refused,
      // 0.01 passes.
      if (!ParseNonNegative(value, &q) || q <= 0 || q >= 1)
        return UsageError("--false-alarms needs a level between 0 and 1, not '" + value + "'");
      opt->falseAlarms = q;
    } else if (name == "--tolerance") {
      opt->tolerance = value;
    } else if (name == "--accept") {
      opt->accept = value;
    } else if (name == "--write-accept") {
      opt->writeAccept = value;
    } else if (name == "--min-segment") {
      size_t n = 0;
      if (!ParseCount(value, &n) || n < 2)
        return UsageError("--min-segment needs a whole number, 2 or more, not '" + value + "'");
      opt->minSegment = n;
    } else if (name == "--change-p") {
      double p = 0;
      if (!ParseNonNegative(value, &p) || p <= 0 || p >= 1)
        return UsageError("--change-p needs a number between 0 and 1, not '" + value + "'");
      opt->changeP = p;
    } else if (name == "--top") {
      size_t top = 0;
      if (!ParseCount(value, &top))
        return UsageError("--top needs a whole number, not '" + value + "'");
      opt->top = top;
    }
  }
  // The modes are tested in the order site, changes, calibrate, verdict, and each returns from its
  // own block. Checks further down can therefore take the earlier modes as ruled out.
  if (opt->site) {
    // The site reads the nights alone and writes one directory.
    if (opt->calibrate || opt->changes)
      return UsageError(std::string("--site takes no ") +
                        (opt->calibrate ? "--calibrate" : "--changes"));
    const auto formats = verdict::ReportFormats();
    for (size_t f = 0; f < formats.size(); ++f)
      if (opt->reports[f]) return UsageError(std::string("--site takes no ") + formats[f].option);
    // Only the first element spells out std::pair; it fixes the element type of the list, and the
    // braces after it convert to that type. A new entry must not be put before it in plain braces.
    for (const auto& [option, given] : {std::pair{"--current", haveCurrent},
                                        {"--tolerance-out", opt->toleranceOut.has_value()},
                                        {"--min-segment", opt->minSegment.has_value()},
                                        {"--change-p", opt->changeP.has_value()}})
      if (given) return UsageError(std::string("--site takes no ") + option);
    if (opt->nights.empty()) return UsageError("--site needs --history DIR or --reference DIR");
    return -1;
  }
  if (opt->changes) {
    if (opt->calibrate) return UsageError("--changes takes no --calibrate");
    const auto formats = verdict::ReportFormats();
    // A format without a writeChanges function is refused here. Changes() calls that function
    // without testing it, so this check must stay ahead of it.
    for (size_t f = 0; f < formats.size(); ++f)
      if (!formats[f].writeChanges && opt->reports[f])
        return UsageError(std::string("--changes takes no ") + formats[f].option);
    for (const auto& [option, given] : {std::pair{"--current", haveCurrent},
                                        {"--noise-k", opt->noiseK.has_value()},
                                        {"--false-alarms", opt->falseAlarms.has_value()},
                                        {"--tolerance-out", opt->toleranceOut.has_value()},
                                        {"--write-accept", opt->writeAccept.has_value()}})
      if (given) return UsageError(std::string("--changes takes no ") + option);
    if (opt->nights.empty()) return UsageError("--changes needs --history DIR or --reference DIR");
    return -1;
  }
  // True when at least one night option was --history. The verdict looks for change points only
  // then, so with --reference alone --min-segment and --change-p would have no effect and are
  // refused below.
  const bool history =
      std::any_of(opt->nights.begin(), opt->nights.end(), [](const auto& n) { return n.first; });
  if ((opt->minSegment || opt->changeP) && (opt->calibrate || !history))
    return UsageError(std::string(opt->minSegment ? "--min-segment" : "--change-p") +
                      " needs --changes or --history");
  if (opt->calibrate) {
    // Calibration reads the nights alone and writes one file.
    std::vector<std::pair<std::string, bool>> unused = {
        {"--current", haveCurrent}, {"--tolerance", opt->tolerance.has_value()}};
    const auto formats = verdict::ReportFormats();
    for (size_t f = 0; f < formats.size(); ++f)
      if (formats[f].excludedByCalibrate)
        unused.emplace_back(formats[f].option, opt->reports[f].has_value());
    unused.insert(unused.end(), {{"--top", opt->top.has_value()},
                                 {"--noise-k", opt->noiseK.has_value()},
                                 {"--false-alarms", opt->falseAlarms.has_value()}});
    for (const auto& [option, given] : unused)
      if (given) return UsageError("--calibrate takes no " + option);
    if (opt->nights.empty())
      return UsageError("--calibrate needs --history DIR or --reference DIR");
    return -1;
  }
  // Calibration has already returned, so --tolerance-out has nothing to be written from at this
  // point.
  if (opt->toleranceOut) return UsageError("--tolerance-out needs --calibrate");
  if (!haveCurrent) return UsageError("--current DIR is required");
  if (opt->nights.empty()) return UsageError("--reference DIR is required");
  return -1;
}

// Compares what the paths lead to, not their spelling, so "a/../b" and a link to b both match b. A
// path that does not exist yet gives false: an output still to be created clashes with nothing.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The nights' directories, oldest first: --reference and --history in the
// order given. Returns -1 to go on, or the exit status.
int NightDirectories(const Options& opt, std::vector<std::string>* dirs) {
  // Directories are appended in command-line order and nothing sorts them across options, so
  // "oldest first" rests on the caller's order. For instance, `--reference old --history h` puts
  // old before the runs found in h.
  for (const auto& [history, dir] : opt.nights) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
      return Fatal(std::string(history ? "history" : "reference") + " directory \"" + dir +
                   "\" is not a directory");
    if (!history) {
      // A run judged against itself would pass whatever it holds.
      if (!opt.calibrate && SameFile(opt.current, dir))
        return Fatal("--current \"" + opt.current + "\" is the reference \"" + dir + "\"");
      dirs->push_back(dir);
      continue;
    }
    std::vector<std::string> runs;
    std::string error;
    // opt.current is handed over so that a current run kept inside the history is not one of its
    // own earlier nights. In the modes that take no --current it is empty.
    if (!verdict::HistoryDirectories(dir, opt.current, &runs, &error)) return Fatal(error);
    // An empty history is one warming up: the verdict has nothing to judge
    // against yet (calibration, change points and the site do need nights).
    if (runs.empty() && (opt.calibrate || opt.changes || opt.site))
      return Fatal("history directory \"" + dir + "\" holds no run");
    dirs->insert(dirs->end(), runs.begin(), runs.end());
  }
  return -1;
}

// The output that would overwrite an input, as a usage error; -1 when none.
int RefuseOverwrite(const std::vector<std::optional<std::string>>& outputs,
                    const std::vector<std::string>& inputs) {
  // Compares each output that was asked for with each input by file identity, so an output that is
  // a link to an input is caught too. Run it before the first output is written: afterwards the
  // input's contents could already be gone.
  for (const std::optional<std::string>& out : outputs) {
    if (!out) continue;
    for (const std::string& in : inputs)
      if (SameFile(*out, in))
        return UsageError("output \"" + *out + "\" is an input file \"" + in + "\"");
  }
  return -1;
}

// The threads that read the nights and find the change points:
// ZOTOPAMEASURE_THREADS when set, else the processors.
int Threads() {
  // A value that is not a plain count, or is 0, is ignored and the processors decide. A larger one
  // is cut to 256: "8" gives 8, "1000" gives 256, and "0" or "abc" falls through.
  if (const char* env = std::getenv("ZOTOPAMEASURE_THREADS")) {
    size_t n = 0;
    if (ParseCount(env, &n) && n > 0) return static_cast<int>(std::min<size_t>(n, 256));
  }
  return ZOTProcessors::Usable();
}

// Suggestions come from changes between one night and the next, so a single night offers none. The
// output is checked after loading, because LoadNights supplies the list of files read, but before
// the calibration itself.
int Calibrate(const Options& opt, const std::vector<std::string>& dirs) {
  if (dirs.size() < 2)
    return Fatal("--calibrate needs two or more nights, not " + std::to_string(dirs.size()));
  verdict::History history;
  std::vector<std::string> inputs;
  std::string error;
  if (!verdict::LoadNights(dirs, verdict::SummaryBaseName(), Threads(), &history, &inputs, &error))
    return Fatal(error);
  if (opt.toleranceOut && !verdict::CheckOutputs({*opt.toleranceOut}, &error)) return Fatal(error);
  if (const int rc = RefuseOverwrite({opt.toleranceOut}, inputs); rc >= 0) return rc;
  const std::string text = verdict::SuggestedToleranceFile(history, verdict::Calibrate(history));
  if (!opt.toleranceOut) {
    std::fputs(text.c_str(), stdout);
    // The text may still sit in the stdio buffer after fputs, so a full disk or a closed pipe can
    // first show at the flush. Without this test the run could end with 0 and lose the rules.
    return std::fflush(stdout) == 0 ? 0 : Fatal("cannot write the standard output");
  }
  if (!verdict::WriteOutput(
          *opt.toleranceOut, [&](std::ostream& out) { out << text; }, &error))
    return Fatal(error);
  return 0;
}

// Shared by --changes and the verdict, so both detect with the same settings. Fields not set here
// keep the defaults of verdict::ChangeOptions. The cast is in range because ParseCount allows nine
// digits at most.
verdict::ChangeOptions ChangeOptionsOf(const Options& opt) {
  verdict::ChangeOptions co;
  if (opt.minSegment) co.detector.minSegment = static_cast<int>(*opt.minSegment);
  if (opt.changeP) co.detector.p = *opt.changeP;
  co.threads = Threads();
  return co;
}

// What the change points and the verdict read: the tolerance rules, the
// current run (the verdict's only), the kept nights and the accepted changes,
// with the path of every file read.
struct Inputs {
  verdict::ToleranceRules rules;
  verdict::Run current;
  // Held by shared_ptr because the verdict uses the nights twice: FindChanges gets a share first,
  // then Compare takes over this one. After either caller has moved it out, in.history is null.
  std::shared_ptr<verdict::History> history = std::make_shared<verdict::History>();
  // The change and compare options point at this member, so the Inputs object must outlive the
  // calls that receive those options.
  verdict::AcceptedChanges accepted;
  std::vector<std::string> paths;
};

// Reads the inputs in that order (the current run when `withCurrent`), then
// checks that every output can be written and overwrites nothing read, before
// any work is done. The exit status of the first failure, -1 when none.
int LoadInputs(const Options& opt, const std::vector<std::string>& dirs, bool withCurrent,
               Inputs* in) {
  std::string error;
  // Without --tolerance, in->rules stays as constructed and the defaults of ToleranceRules apply.
  if (opt.tolerance && !in->rules.Load(*opt.tolerance, &error)) return Fatal(error);
  const std::string baseName = verdict::SummaryBaseName();
  if (withCurrent) {
    if (!verdict::LoadRun(opt.current, baseName, &in->current, &error)) return Fatal(error);
    // assign replaces the whole list, so it has to come before LoadNights is given the same
    // vector; after it, the nights' paths would be lost and an output could overwrite one of them.
    in->paths.assign(in->current.paths.begin(), in->current.paths.end());
  }
  if (!verdict::LoadNights(dirs, baseName, Threads(), in->history.get(), &in->paths, &error))
    return Fatal(error);
  if (opt.tolerance) in->paths.push_back(*opt.tolerance);
  if (opt.accept) {
    if (!in->accepted.Load(*opt.accept, &error)) return Fatal(error);
    in->paths.push_back(*opt.accept);
  }
  // The same outputs in two forms: RefuseOverwrite skips empty optionals, while CheckOutputs takes
  // plain names and so gets only those given.
  std::vector<std::optional<std::string>> outputs = opt.reports;
  outputs.push_back(opt.writeAccept);
  std::vector<std::string> named;
  for (const std::optional<std::string>& out : outputs)
    if (out) named.push_back(*out);
  if (!verdict::CheckOutputs(named, &error)) return Fatal(error);
  return RefuseOverwrite(outputs, in->paths);
}

int Changes(const Options& opt, const std::vector<std::string>& dirs) {
  Inputs in;
  if (const int rc = LoadInputs(opt, dirs, false, &in); rc >= 0) return rc;
  verdict::ChangeOptions co = ChangeOptionsOf(opt);
  if (opt.accept) co.accepted = &in.accepted;
  // Ownership of the nights passes to FindChanges here; in.history must not be used afterwards.
  // The paths were checked in LoadInputs, so nothing below needs it.
  const verdict::ChangeReport report = verdict::FindChanges(std::move(in.history), in.rules, co);
  std::string error;
  verdict::ReportSettings settings;
  settings.top = opt.top.value_or(50);
  bool written = true;
  const auto formats = verdict::ReportFormats();
  for (size_t f = 0; f < formats.size(); ++f) {
    if (!opt.reports[f]) continue;
    const auto write = [&](std::ostream& out) { formats[f].writeChanges(report, settings, out); };
    // A report that cannot be written is named and the loop goes on, so one full disk or closed
    // pipe does not cost the other reports. `written` carries the failure to the exit status.
    if (!verdict::WriteOutput(*opt.reports[f], write, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      written = false;
    }
  }
  if (!opt.quiet) {
    verdict::WriteChangesConsole(report, settings.top, std::cout);
    std::cout.flush();
    // Tested after the flush, since until then a failure may be hidden by the buffer. Unlike the
    // verdict's digest, a change list that cannot be printed ends the run with 2.
    if (!std::cout) return Fatal("cannot write the standard output");
  }
  // Change points are no breach: this mode ends with 0 or 2 and leaves 3 to the verdict.
  return written ? 0 : kExitUsage;
}

// An array and not a pointer, so that sizeof gives its length (less one for the terminating zero)
// and write() can send it without allocating. The program name is spelled out because joining
// strings would need memory.
constexpr char kOutOfMemory[] = "vizoduvo-verdict: out of memory\n";

// Out of memory where no exception may pass (a destructor of the JSON library
// allocates): the same line and exit status, the temporary files removed.
[[noreturn]] void OutOfMemoryAtTerminate() {
  try {
    // Rethrowing is the way to learn the type of the exception in flight. Any other type lands in
    // the empty handler below and goes on to abort(), as does a terminate call with no exception
    // at all.
    if (std::current_exception()) std::rethrow_exception(std::current_exception());
  } catch (const std::bad_alloc&) {
    (void)!::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
    // Has to come before _exit, which runs neither destructors nor atexit handlers, so nothing
    // later would remove the files.
    ZOTRemoveTemporaryFiles();
    ::_exit(kExitUsage);
  } catch (...) {
  }
  std::abort();
}

// Builds the history site of the nights.
int Site(const Options& opt, const std::vector<std::string>& dirs) {
  verdict::ToleranceRules rules;
  std::string error;
  if (opt.tolerance && !rules.Load(*opt.tolerance, &error)) return Fatal(error);
  // The site's pages would otherwise be written among a night's own summary files. A site
  // directory that does not exist yet matches no night.
  for (const std::string& d : dirs)
    if (SameFile(d, *opt.site)) return UsageError("--site \"" + *opt.site + "\" is a night");
  verdict::SiteOptions so;
  so.top = opt.top.value_or(10);
  so.noiseK = opt.noiseK.value_or(verdict::kDefaultNoiseK);
  so.falseAlarms = opt.falseAlarms.value_or(verdict::kDefaultFalseAlarms);
  if (opt.tolerance) so.toleranceFile = *opt.tolerance;
  // Set when a --history was given, the same condition under which the verdict looks for change
  // points.
  so.judgeChangePoints =
      std::any_of(opt.nights.begin(), opt.nights.end(), [](const auto& n) { return n.first; });
  // `so` keeps pointers to this object and to acceptText below, so both are declared at function
  // level and outlive the WriteSite call.
  verdict::AcceptedChanges accepted;
  if (opt.accept) {
    if (!accepted.Load(*opt.accept, &error)) return Fatal(error);
    so.accepted = &accepted;
  }
  std::string acceptText;
  if (opt.writeAccept) {
    // Checked before any work, as the verdict checks its outputs: writable,
    // and none of the files read.
    std::vector<std::string> inputs;
    const std::string baseName = verdict::SummaryBaseName();
    // WriteSite gets directories and no loaded data, so the list of inputs is built from names
    // here: base name plus suffix for each level of each night. A name without a file behind it
    // does no harm, as SameFile then gives false.
    for (const std::string& d : dirs)
      for (const verdict::LevelSpec& spec : verdict::Levels())
        inputs.push_back((fs::path(d) / (baseName + spec.suffix)).string());
    if (opt.tolerance) inputs.push_back(*opt.tolerance);
    if (opt.accept) inputs.push_back(*opt.accept);
    if (!verdict::CheckOutputs({*opt.writeAccept}, &error)) return Fatal(error);
    if (const int rc = RefuseOverwrite({opt.writeAccept}, inputs); rc >= 0) return rc;
    so.newestAccepted = &acceptText;
  }
  if (!verdict::WriteSite(*opt.site, dirs, verdict::SummaryBaseName(), rules, so, &error))
    return Fatal(error);
  if (!opt.quiet)
    std::printf("%s: site of %zu nights in \"%s\"\n", kProgram, dirs.size(), opt.site->c_str());
  // Written after the site is complete. When the text is empty an existing file of that name is
  // left untouched and the status stays 0.
  if (opt.writeAccept) {
    if (acceptText.empty()) {
      // Like the verdict of a first night: no findings, no file.
      std::fprintf(stderr,
                   "%s: --write-accept: the newest night is the first, judged against nothing: "
                   "\"%s\" not written\n",
                   kProgram, opt.writeAccept->c_str());
    } else if (!verdict::WriteOutput(
                   *opt.writeAccept, [&](std::ostream& out) { out << acceptText; }, &error)) {
      return Fatal(error);
    }
  }
  return 0;
}

}  // namespace

// Out of memory anywhere: one line and exit 2. The temporary file of an
// output being written goes with the unwinding; none is put in place.
int main(int argc, char** argv) try {
  // Installed before any other work, for exceptions that cannot reach the handler at the end of
  // main.
  std::set_terminate(OutOfMemoryAtTerminate);
  // A stop (SIGINT, SIGTERM, SIGHUP; the host's stop among them) removes the
  // temporary file of an output being written; the program then ends.
  ZOTStopOnSignals([](int) { ZOTRemoveTemporaryFiles(); });
  // A reader that has gone (`| head`) makes a write fail with EPIPE instead
  // of ending the program: the other outputs are still written, the one
  // that failed is named.
  ::signal(SIGPIPE, SIG_IGN);
  Options opt;
  if (const int rc = ParseArguments(argc, argv, &opt); rc >= 0) return rc;
  // Run before the first use of SummaryBaseName(), so an unusable base name is reported as such
  // and not as missing files.
  if (const std::string why = verdict::CheckSummaryBaseName(); !why.empty()) return Fatal(why);

  std::error_code ec;
  // The other three modes refuse --current, which leaves opt.current empty, so the test would fail
  // for them.
  if (!opt.calibrate && !opt.changes && !opt.site && !fs::is_directory(opt.current, ec))
    return Fatal("current directory \"" + opt.current + "\" is not a directory");
  std::vector<std::string> nightDirs;
  if (const int rc = NightDirectories(opt, &nightDirs); rc >= 0) return rc;
  if (opt.calibrate) return Calibrate(opt, nightDirs);
  if (opt.changes) return Changes(opt, nightDirs);
  if (opt.site) return Site(opt, nightDirs);
  // Reached only when each night option was a --history without runs: a --reference adds its
  // directory or ends in an error, and the other modes have refused an empty history. This path
  // writes none of the report files.
  if (nightDirs.empty()) {
    // The first night of a history: read, so that a bad run is no pass, and
    // passed on the limits alone, which have nothing to compare it with.
    verdict::Run current;
    std::string error;
    if (!verdict::LoadRun(opt.current, verdict::SummaryBaseName(), &current, &error))
      return Fatal(error);
    if (!opt.quiet)
      std::printf(
          "Verdict: current \"%s\": warming up: no night kept yet, nothing to judge "
          "against; this night starts the history: exit 0\n",
          verdict::StripControl(opt.current).c_str());
    return 0;
  }

  Inputs in;
  if (const int rc = LoadInputs(opt, nightDirs, true, &in); rc >= 0) return rc;
  std::string error;

  const size_t top = opt.top.value_or(10);
  // With --history, each series is judged against its nights since its last
  // change point.
  std::optional<verdict::ChangeReport> changes;
  // One night has no earlier level to have moved from, so change points need at least two.
  // in.history is passed as a copy of the pointer and not moved, because Compare still needs the
  // nights.
  if (in.history->nights() >= 2 &&
      std::any_of(opt.nights.begin(), opt.nights.end(), [](const auto& n) { return n.first; }))
    changes = verdict::FindChanges(in.history, in.rules, ChangeOptionsOf(opt));
  verdict::CompareOptions co;
  co.noiseK = opt.noiseK.value_or(verdict::kDefaultNoiseK);
  co.falseAlarms = opt.falseAlarms.value_or(verdict::kDefaultFalseAlarms);
  if (opt.accept) co.accepted = &in.accepted;
  co.threads = Threads();
  // Takes the nights over, so in.history is null from here on. The change report is passed by
  // pointer and is null when none was made; `changes` has to live through the call.
  verdict::Verdict v = verdict::Compare(in.current, std::move(in.history), in.rules, co,
                                        changes ? &*changes : nullptr);
  std::vector<std::string> measures;
  for (const verdict::LevelResult& l : v.levels)
    measures.insert(measures.end(), l.measures.begin(), l.measures.end());
  for (const verdict::ToleranceRule& r : v.rules) {
    // A rule naming a measure that neither run has would silently judge nothing, so a likely
    // typing error is pointed out; the exit status is not affected. The test for a line above 0
    // must come first: opt.tolerance is dereferenced in the message and is set only when rules
    // were read from a file.
    if (r.line > 0 && !verdict::NamesAnyMeasure(r, measures))
      std::fprintf(stderr, "%s: warning: %s: line %d: \"%s\" names no measure of either run\n",
                   kProgram, opt.tolerance->c_str(), r.line, r.measure.c_str());
  }
  // These two fields are filled in before the digest and the reports are built, so the writers
  // below see them.
  if (opt.tolerance) v.toleranceFile = *opt.tolerance;
  v.baseName = verdict::SummaryBaseName();

  // What the console and the reports for people show, built once.
  const verdict::Digest digest = verdict::MakeDigest(v, top);
  verdict::ReportSettings settings;
  settings.top = top;
  // The settings hold only a pointer, so the digest must stay alive until the last report is
  // written.
  settings.digest = &digest;
  bool written = true;
  const auto formats = verdict::ReportFormats();
  for (size_t f = 0; f < formats.size(); ++f) {
    if (!opt.reports[f]) continue;
    const auto write = [&](std::ostream& out) { formats[f].write(v, settings, out); };
    if (!verdict::WriteOutput(*opt.reports[f], write, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      written = false;
    }
  }

  if (opt.writeAccept) {
    // The night is named after the last part of the current directory. "runs/n7" gives "n7"
    // directly; "runs/n7/" has an empty filename after its final slash, so the next line takes the
    // parent path "runs/n7" and its filename, again "n7".
    std::string night = fs::path(opt.current).lexically_normal().filename().string();
    if (night.empty()) night = fs::path(opt.current).lexically_normal().parent_path().filename();
    const std::string text = verdict::AcceptedChangesText(v, night);
    if (!verdict::WriteOutput(
            *opt.writeAccept, [&](std::ostream& out) { out << text; }, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      written = false;
    }
  }

  if (!opt.quiet) {
    // Colour needs a terminal on standard output. NO_COLOR switches it off by being set at all,
    // even to an empty value, since getenv then returns non-null.
    const bool colour = isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
    // Out of memory in the digest is not hidden in the stream's state; a
    // digest that cannot be written (its reader gone) is left unfinished and
    // changes nothing else: the exit status stays the verdict's.
    std::cout.exceptions(std::ios::badbit);
    try {
      verdict::WriteConsoleReport(v, digest, colour, std::cout);
      // Flushed inside the try, so that a write failing only when the buffer is emptied is caught
      // here as well. The handler takes stream failures alone; bad_alloc passes on to the handler
      // of main.
      std::cout.flush();
    } catch (const std::ios_base::failure&) {
    }
  }
  // A failed output outranks the verdict: a run with a breach ends with 2 and not 3 when one of
  // its files could not be written, so CI does not take an incomplete set of reports for a
  // finished judgement.
  if (!written) return kExitUsage;
  return v.ExitStatus();
} catch (const std::bad_alloc&) {
  std::cout.flush();
  (void)!::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
  return kExitUsage;
}
