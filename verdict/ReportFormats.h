// The verdict's report files, one row per format. The row drives everything
// that knows of a format: the verdict program's option parser, usage text,
// checks that no output overwrites an input, and the writing; the host's
// list of options it passes through to the verdict, and their help. A new
// format is a writer and one row here.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>

#include "Changes.h"
#include "Digest.h"
#include "Verdict.h"

namespace verdict {

// What a writer is given besides the verdict.
struct ReportSettings {
  size_t top = 10;  // regressions and improvements shown per level
  // The verdict's digest, built once for all the reports (with `top`);
  // null: a writer that renders one builds its own.
  const Digest* digest = nullptr;
};

struct ReportFormat {
  const char* option;     // "--json"
  const char* valueName;  // "FILE"
  const char* help;       // one line, without the option: "write the whole verdict as JSON"
  void (*write)(const Verdict& verdict, const ReportSettings& settings, std::ostream& out);
  bool excludedByCalibrate;  // --calibrate refuses the option
  // With --changes, the report of the change points; null: --changes refuses the option.
  void (*writeChanges)(const ChangeReport& changes, const ReportSettings& settings,
                       std::ostream& out) = nullptr;
};

// Every format, in the order of the usage texts and of the writing.
std::span<const ReportFormat> ReportFormats();
// The row of `option` ("--json"), or null.
const ReportFormat* FindReportFormat(std::string_view option);

}  // namespace verdict
