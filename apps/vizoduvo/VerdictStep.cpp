#include "VerdictStep.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "ReportFormats.h"

extern char** environ;

namespace {

constexpr const char* kVerdictName = "vizoduvo-verdict";

// The options passed through, in the order they are passed: --tolerance,
// then the report files.
std::vector<std::pair<std::string, const std::optional<std::string>*>> Passed(
    const VerdictRequest& request) {
  std::vector<std::pair<std::string, const std::optional<std::string>*>> passed = {
      {"--tolerance", &request.tolerance}};
  const auto formats = verdict::ReportFormats();
  for (size_t f = 0; f < formats.size() && f < request.reports.size(); ++f)
    passed.emplace_back(formats[f].option, &request.reports[f]);
  return passed;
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
    request->nights.emplace_back(name, value);
    return "";
  }
  std::optional<std::string>* field = nullptr;
  if (name == "--tolerance") {
    field = &request->tolerance;
  } else if (const verdict::ReportFormat* f = verdict::FindReportFormat(name)) {
    request->reports.resize(verdict::ReportFormats().size());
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
  if (references > 1 && !request.enabled)
    return "--reference given more than once needs --verdict (the module compares with the last)";
  if (!request.enabled) return "";
  if (request.nights.empty()) return "--verdict needs --reference DIR or --history DIR";
  if (noDump) return "--verdict needs the summary files (drop --no-dump or add --force-dump)";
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
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(stdout);  // the module's lines stand before the digest
  std::fflush(stderr);
  // The host blocks its stop signals in every thread; the verdict program
  // starts with none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "vizoduvo: cannot start \"%s\": %s\n", program.c_str(),
                 std::strerror(err));
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "vizoduvo: lost the verdict program: %s\n", std::strerror(errno));
      return 1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "vizoduvo: the verdict program ended by signal %d\n",
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}
