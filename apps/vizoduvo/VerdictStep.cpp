/*
 * Turns the verdict options of the command line into a request, checks it in two stages, and
 * starts a separate program on the finished run. SetVerdictOption fills the request one option at
 * a time. CheckVerdictRequest then judges the combination of options, and CheckVerdictFiles, which
 * needs the base name, looks at the files before the run begins. RunVerdict comes last, once the
 * output directory is in place, and its result is an exit status. The checks print nothing: they
 * return the error text, and an empty text means accepted.
 */
#include "VerdictStep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Level.h"
#include "Output.h"
#include "ReportFormats.h"
#include "ZOTProcess.h"

namespace {

// Serves both as the file name beside the host and as the key under which the process layer is
// given the path and launcher.
constexpr const char* kVerdictName = "vizoduvo-verdict";

// The options passed through, in the order they are passed: --tolerance,
// then the report files.
std::vector<std::pair<std::string, const std::optional<std::string>*>> Passed(
    const VerdictRequest& request) {
  // The pairs point into the request, so the list must not outlive it. An option that was not
  // given is still listed, with an empty optional that callers have to test.
  std::vector<std::pair<std::string, const std::optional<std::string>*>> passed = {
      {"--tolerance", &request.tolerance}};
  const auto formats = verdict::ReportFormats();
  // The second bound matters: reports stays empty until a report option is recorded.
  for (size_t f = 0; f < formats.size() && f < request.reports.size(); ++f)
    passed.emplace_back(formats[f].option, &request.reports[f]);
  return passed;
}

// Why `path` is no file the verdict can read, or "".
std::string Unreadable(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes. Nothing is opened, so a FIFO
  // cannot block the check itself.
  if (::stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (S_ISREG(st.st_mode)) {
    if (::access(path.c_str(), R_OK) != 0)
      return std::string("cannot be read: ") + std::strerror(errno);
    return "";
  }
  const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "not a regular file";
  return std::string("is ") + kind + ", not a regular file";
}

}  // namespace

std::string SetVerdictOption(VerdictRequest* request, std::string_view name,
                             const std::string& value) {
  if (name == "--verdict") {
    request->enabled = true;
    return "";
  }
  if (name == "--reference" || name == "--history") {
    if (value.empty()) return std::string(name) + " needs a directory";
    // Appended, not replaced: both options may be repeated, and their common order is kept for the
    // command line.
    request->nights.emplace_back(name, value);
    return "";
  }
  std::optional<std::string>* field = nullptr;
  if (name == "--tolerance") {
    field = &request->tolerance;
  } else if (const verdict::ReportFormat* f = verdict::FindReportFormat(name)) {
    // The first report option sizes the list to one slot per format; later calls leave the size,
    // and so the earlier values, alone.
    request->reports.resize(verdict::ReportFormats().size());
    // The row's distance from the start of the table is its slot: the third row gives reports[2],
    // which Passed pairs with the same row's option.
    field = &request->reports[static_cast<size_t>(f - verdict::ReportFormats().data())];
  }
  if (field) {
    if (value.empty()) return std::string(name) + " needs a file name";
    *field = value;
    return "";
  }
  return "unknown verdict option " + std::string(name);
}

std::string CheckVerdictRequest(const VerdictRequest& request, bool noDump) {
  for (const auto& [name, value] : Passed(request)) {
    if (*value && !request.enabled) return name + " needs --verdict";
  }
  size_t references = 0;
  for (const auto& [option, dir] : request.nights) {
    if (option == "--reference") {
      ++references;
      continue;
    }
    if (!request.enabled) return "--history needs --verdict";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
      return "--history \"" + dir + "\" is not a directory";
  }
  // One --reference is valid without --verdict, as the module itself compares with it. Two make
  // the count 2 and are refused here.
  if (references > 1 && !request.enabled)
    return "--reference given more than once needs --verdict (the module compares with the last)";
  if (!request.enabled) return "";
  if (request.nights.empty()) return "--verdict needs --reference DIR or --history DIR";
  if (noDump) return "--verdict needs the summary files (drop --no-dump or add --force-dump)";
  return "";
}

std::string CheckVerdictFiles(const VerdictRequest& request, const std::string& baseName) {
  if (!request.enabled) return "";
  for (const auto& [option, dir] : request.nights) {
    // A --history directory has had its existence checked already; its files are not looked at
    // here.
    if (option != "--reference") continue;
    for (const verdict::LevelSpec& spec : verdict::Levels()) {
      const std::string file = (std::filesystem::path(dir) / (baseName + spec.suffix)).string();
      if (std::string why = Unreadable(file); !why.empty())
        return "--verdict: reference file \"" + file + "\" " + why;
    }
  }
  if (request.tolerance) {
    if (std::string why = Unreadable(*request.tolerance); !why.empty())
      return "--tolerance \"" + *request.tolerance + "\" " + why;
  }
  std::vector<std::string> outputs;
  for (const std::optional<std::string>& r : request.reports)
    if (r) outputs.push_back(*r);
  std::string error;
  if (!verdict::CheckOutputs(outputs, &error)) return "--verdict: " + error;
  return "";
}

std::filesystem::path VerdictProgram(const std::filesystem::path& exeDir) {
  return exeDir / kVerdictName;
}

int RunVerdict(const std::filesystem::path& program, const VerdictRequest& request,
               const std::filesystem::path& output) {
  std::vector<std::string> args = {program.string(), "--current", output.string()};
  for (const auto& [option, dir] : request.nights) args.insert(args.end(), {option, dir});
  for (const auto& [name, value] : Passed(request)) {
    if (!*value) continue;
    args.push_back(name);
    args.push_back(**value);
  }
  // The process layer hands an argument enclosed in double quotes over
  // without them: such an argument gets a pair more.
  for (std::string& a : args)
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"') a = '"' + a + '"';
  // The pointers lead into the strings of args, so they are taken after the quoting, which may
  // move the text, and args must stay unchanged until the start.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(stdout);  // the module's lines stand before the digest
  std::fflush(stderr);
  // Started as the run's slaves are: no signal blocked, a process group of
  // its own, ended with the host's stop (ZOTEndStartedProcesses); the
  // slaves' time limit is not the verdict's.
  ZOTSetProgramPath(kVerdictName, ZOTUnicodeString(program.string()));
  // A default launcher, so that one given for the slaves is not applied to the verdict.
  ZOTSetProgramLauncher(kVerdictName, ZOTLauncher());
  ZOTSetProcessTimeLimit(0);
  pid_t pid = 0;
  ZOTProcessStatus status;
  if (ZOTStartProcess(kVerdictName, argv.data(), 0, pid, status) != 0) {
    std::fprintf(stderr, "vizoduvo: cannot start \"%s\": %s\n", program.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (ZOTWaitProcess(pid, status) != 0) {
    std::fprintf(stderr, "vizoduvo: lost the verdict program: %s\n", std::strerror(errno));
    return 1;
  }
  // The program's own code goes through unchanged, so a breach reported as 3 comes back as 3.
  if (status.exited) return status.code;
  std::fprintf(stderr, "vizoduvo: the verdict program ended by signal %d\n",
               status.signaled ? status.signal : 0);
  return 1;
}
