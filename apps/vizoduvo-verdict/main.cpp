// vizoduvo-verdict: compares the summary files of a run with those of a
// reference run and says, per test case, per step and per step within each
// test case, what got slower or bigger, with an exit status for CI:
// 0 no breach, 3 at least one breach, 2 usage or input error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "ConsoleReport.h"
#include "CsvReport.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "MarkdownReport.h"
#include "Verdict.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "vizoduvo-verdict";
constexpr const char* kVersion = "1.0";

constexpr int kExitUsage = 2;

const char* kUsage =
    "Usage: vizoduvo-verdict --current DIR --reference DIR [--tolerance FILE]\n"
    "                        [--json FILE] [--csv FILE] [--html FILE] [--markdown FILE]\n"
    "                        [--top N] [--quiet]\n"
    "Compares the summary files of two runs of vizoduvo (same base name: XUP_LOG_NAME or\n"
    "ZOTOPAMeasure) per test case, per step and per step within each test case.\n"
    "\n"
    "  --current DIR      output directory of the run to judge\n"
    "  --reference DIR    output directory of the run to compare with\n"
    "  --tolerance FILE   tolerance rules, one a line (default: * +10% floor=0)\n"
    "  --json FILE        write the whole verdict as JSON\n"
    "  --csv FILE         write every compared row and measure as CSV\n"
    "  --html FILE        write a self-contained HTML page with bar charts\n"
    "  --markdown FILE    write the digest as Markdown (for a merge-request comment)\n"
    "  --top N            regressions and improvements shown per level (default 10)\n"
    "  --quiet            print no digest on standard output\n"
    "  --help, --version  print this help or the version and exit\n"
    "\n"
    "Exit status: 0 no breach, 3 at least one breach, 2 usage or input error.\n";

struct Options {
  std::string current, reference;
  std::optional<std::string> tolerance, json, csv, html, markdown;
  size_t top = 10;
  bool quiet = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
  return kExitUsage;
}

int Fatal(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kExitUsage;
}

bool ParseCount(const std::string& s, size_t* n) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *n = std::strtoul(s.c_str(), nullptr, 10);
  return true;
}

// Returns -1 to go on, or the exit status.
int ParseArguments(int argc, char** argv, Options* opt) {
  bool haveCurrent = false, haveReference = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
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
    std::string name = arg, value;
    bool inlineValue = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    static const std::vector<std::string> withValue = {"--current",  "--reference", "--tolerance",
                                                       "--json",     "--csv",       "--html",
                                                       "--markdown", "--top"};
    if (std::find(withValue.begin(), withValue.end(), name) == withValue.end())
      return UsageError(arg.starts_with("-") ? "unknown option '" + arg + "'"
                                             : "unexpected argument '" + arg + "'");
    if (!inlineValue) {
      if (i + 1 >= argc) return UsageError("option '" + name + "' needs a value");
      value = argv[++i];
    }
    if (value.empty()) return UsageError("option '" + name + "' needs a non-empty value");
    if (name == "--current") {
      opt->current = value;
      haveCurrent = true;
    } else if (name == "--reference") {
      opt->reference = value;
      haveReference = true;
    } else if (name == "--tolerance") {
      opt->tolerance = value;
    } else if (name == "--json") {
      opt->json = value;
    } else if (name == "--csv") {
      opt->csv = value;
    } else if (name == "--html") {
      opt->html = value;
    } else if (name == "--markdown") {
      opt->markdown = value;
    } else if (name == "--top") {
      if (!ParseCount(value, &opt->top))
        return UsageError("--top needs a whole number, not '" + value + "'");
    }
  }
  if (!haveCurrent) return UsageError("--current DIR is required");
  if (!haveReference) return UsageError("--reference DIR is required");
  return -1;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (const int rc = ParseArguments(argc, argv, &opt); rc >= 0) return rc;

  for (const auto& [what, dir] :
       {std::pair<const char*, const std::string&>{"current", opt.current},
        {"reference", opt.reference}}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
      return Fatal(std::string(what) + " directory \"" + dir + "\" is not a directory");
  }

  verdict::ToleranceRules rules;
  std::string error;
  if (opt.tolerance && !rules.Load(*opt.tolerance, &error)) return Fatal(error);

  const std::string baseName = verdict::SummaryBaseName();
  verdict::Run current, reference;
  if (!verdict::LoadRun(opt.current, baseName, &current, &error)) return Fatal(error);
  if (!verdict::LoadRun(opt.reference, baseName, &reference, &error)) return Fatal(error);

  // An output must not overwrite what was read.
  std::vector<std::string> inputs(current.paths.begin(), current.paths.end());
  inputs.insert(inputs.end(), reference.paths.begin(), reference.paths.end());
  if (opt.tolerance) inputs.push_back(*opt.tolerance);
  for (const std::optional<std::string>* out : {&opt.json, &opt.csv, &opt.html, &opt.markdown}) {
    if (!*out) continue;
    for (const std::string& in : inputs)
      if (SameFile(**out, in))
        return UsageError("output \"" + **out + "\" is an input file \"" + in + "\"");
  }

  verdict::Verdict v = verdict::Compare(current, reference, rules);
  std::vector<std::string> measures;
  for (const verdict::LevelResult& l : v.levels)
    measures.insert(measures.end(), l.measures.begin(), l.measures.end());
  for (const verdict::ToleranceRule& r : v.rules) {
    if (r.line > 0 && !verdict::NamesAnyMeasure(r, measures))
      std::fprintf(stderr, "%s: warning: %s: line %d: \"%s\" names no measure of either run\n",
                   kProgram, opt.tolerance->c_str(), r.line, r.measure.c_str());
  }
  if (opt.tolerance) v.toleranceFile = *opt.tolerance;
  v.baseName = baseName;

  struct Output {
    const std::optional<std::string>& path;
    std::function<void(std::ostream&)> write;
  };
  const Output outputs[] = {
      {opt.json, [&](std::ostream& out) { verdict::WriteJsonReport(v, out); }},
      {opt.csv, [&](std::ostream& out) { verdict::WriteCsvReport(v, out); }},
      {opt.html, [&](std::ostream& out) { out << verdict::HtmlReport(v, opt.top); }},
      {opt.markdown, [&](std::ostream& out) { out << verdict::MarkdownReport(v, opt.top); }},
  };
  bool written = true;
  for (const Output& o : outputs) {
    if (!o.path) continue;
    if (!verdict::WriteFileAtomically(*o.path, o.write, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      written = false;
    }
  }

  if (!opt.quiet) {
    verdict::ConsoleOptions co;
    co.top = opt.top;
    co.colour = isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
    verdict::WriteConsoleReport(v, co, std::cout);
    std::cout.flush();
  }
  if (!written) return kExitUsage;
  return v.ExitStatus();
}
