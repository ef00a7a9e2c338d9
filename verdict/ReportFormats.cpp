/*
 * Binds each report option to the functions that write it, in one constant table that callers walk
 * through ReportFormats or search with FindReportFormat. Small adapters give writers of differing
 * signatures the one shape the table's pointers need, dropping settings a writer does not take or
 * getting it a digest through WithDigest. Text goes into the caller's stream; nothing here opens a
 * file.
 */
#include "ReportFormats.h"

#include "ChangeReports.h"
#include "CsvReport.h"
#include "HtmlReport.h"
#include "JUnitReport.h"
#include "JsonReport.h"
#include "MarkdownReport.h"
#include "XlsxReport.h"

namespace verdict {
namespace {

// The digest of the settings, or one made for this report.
template <typename Render>
void WithDigest(const Verdict& v, const ReportSettings& s, Render render) {
  // A digest passed in is used as it stands, and s.top counts only for one made here. That one is
  // a temporary that dies once render returns, so render must not keep the reference.
  if (s.digest)
    render(*s.digest);
  else
    render(MakeDigest(v, s.top));
}

void WriteJson(const Verdict& v, const ReportSettings&, std::ostream& out) {
  WriteJsonReport(v, out);
}
void WriteCsv(const Verdict& v, const ReportSettings&, std::ostream& out) {
  WriteCsvReport(v, out);
}
void WriteHtml(const Verdict& v, const ReportSettings& s, std::ostream& out) {
  WithDigest(v, s, [&](const Digest& d) { out << HtmlReport(v, d); });
}
void WriteJUnit(const Verdict& v, const ReportSettings& s, std::ostream& out) {
  WithDigest(v, s, [&](const Digest& d) { WriteJUnitReport(v, d, out); });
}
void WriteXlsx(const Verdict& v, const ReportSettings&, std::ostream& out) {
  WriteXlsxReport(v, out);
}
void WriteMarkdown(const Verdict& v, const ReportSettings& s, std::ostream& out) {
  WithDigest(v, s, [&](const Digest& d) { out << MarkdownReport(v, d); });
}

void ChangesJson(const ChangeReport& c, const ReportSettings&, std::ostream& out) {
  WriteChangesJson(c, out);
}
void ChangesCsv(const ChangeReport& c, const ReportSettings&, std::ostream& out) {
  WriteChangesCsv(c, out);
}
void ChangesHtml(const ChangeReport& c, const ReportSettings& s, std::ostream& out) {
  WriteChangesHtml(c, s.top, out);
}
void ChangesMarkdown(const ChangeReport& c, const ReportSettings& s, std::ostream& out) {
  WriteChangesMarkdown(c, s.top, out);
}

// Values are placed by the field order of ReportFormat. The --xlsx and --junit rows stop before
// writeChanges, which stays null, so test it before a call.
constexpr ReportFormat kFormats[] = {
    {"--json", "FILE", "write the whole verdict as JSON", WriteJson, true, ChangesJson},
    {"--csv", "FILE", "write every compared row and measure as CSV", WriteCsv, true, ChangesCsv},
    {"--html", "FILE", "write a self-contained HTML page with bar charts", WriteHtml, true,
     ChangesHtml},
    {"--markdown", "FILE", "write the digest as Markdown (for a merge-request comment)",
     WriteMarkdown, true, ChangesMarkdown},
    {"--xlsx", "FILE",
     "write a workbook: the verdict and the run's tables, formatted (formulas kept)", WriteXlsx,
     true},
    {"--junit", "FILE", "write the verdict as JUnit XML (for the test reports of CI)", WriteJUnit,
     true},
};

}  // namespace

std::span<const ReportFormat> ReportFormats() { return kFormats; }

// Matches the whole option: "--json=x" finds nothing. The pointer is into the static table and
// stays valid.
const ReportFormat* FindReportFormat(std::string_view option) {
  for (const ReportFormat& f : kFormats)
    if (option == f.option) return &f;
  return nullptr;
}

}  // namespace verdict
