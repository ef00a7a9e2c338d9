// vizoduvo --verdict: after a run with --reference, the host starts the
// verdict program that was installed beside it (never looked up on PATH)
// over the output and reference directories, passing --tolerance and the
// report options of verdict::ReportFormats() through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VerdictRequest {
  bool enabled = false;
  std::optional<std::string> tolerance;
  // The report files asked for, one per row of verdict::ReportFormats().
  std::vector<std::optional<std::string>> reports;
};

// Records --verdict, --tolerance or a report option; returns an error
// message, or an empty text.
std::string SetVerdictOption(VerdictRequest* request, std::string_view name,
                             const std::string& value);
// The reason the request cannot be run with this command line, or "".
std::string CheckVerdictRequest(const VerdictRequest& request, bool hasReference, bool noDump);

// The verdict program beside the host.
std::filesystem::path VerdictProgram(const std::filesystem::path& exeDir);

// Runs the verdict program and returns its exit status (0 no breach, 3 a
// breach, 2 usage or input error); 1 after a message when it could not be
// started or did not end normally.
int RunVerdict(const std::filesystem::path& program, const VerdictRequest& request,
               const std::filesystem::path& output, const std::filesystem::path& reference);
