// vizoduvo --verdict: after the run, the host starts the verdict program
// that was installed beside it (never looked up on PATH) over the output
// directory and the earlier nights (every --reference and --history, in the
// order given), passing --tolerance and the report options of
// verdict::ReportFormats() through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VerdictRequest {
  bool enabled = false;
  std::optional<std::string> tolerance;
  // "--reference" or "--history" and its directory, in the order given.
  std::vector<std::pair<std::string, std::string>> nights;
  // The report files asked for, one per row of verdict::ReportFormats().
  std::vector<std::optional<std::string>> reports;
};

// Records --verdict, --tolerance, --reference, --history or a report option;
// returns an error message, or an empty text.
std::string SetVerdictOption(VerdictRequest* request, std::string_view name,
                             const std::string& value);
// The reason the request cannot be run with this command line, or "".
std::string CheckVerdictRequest(const VerdictRequest& request, bool noDump);

// The reason the files handed to the verdict would fail it, or "": the four
// summary files of each --reference and --tolerance must be regular files
// (a FIFO would block it for ever), the report outputs acceptable to it.
// Checked before the run, so that nothing is run for a verdict that cannot be.
std::string CheckVerdictFiles(const VerdictRequest& request, const std::string& baseName);

// The verdict program beside the host.
std::filesystem::path VerdictProgram(const std::filesystem::path& exeDir);

// Runs the verdict program and returns its exit status (0 no breach, 3 a
// breach, 2 usage or input error); 1 after a message when it could not be
// started or did not end normally. A stop of the host ends it.
int RunVerdict(const std::filesystem::path& program, const VerdictRequest& request,
               const std::filesystem::path& output);
