// The summary output: after a run, the four summary tables are built one
// after the other and written into the output directory (".CaseStudies.csv"
// and ".Steps.csv" as they are produced, the others complete in memory).
#include "summary/ZOTOPAMeasure_SummaryOutput.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTError.h"
#include "ZOTPLXMath.h"
#include "ZOTWriteFileAtomically.h"
#include "ZOTechSetOfChar.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "summary/ZOTOPAMeasure_CaseStudiesTable.h"
#include "summary/ZOTOPAMeasure_DashBoard.h"
#include "summary/ZOTOPAMeasure_Steps.h"
#include "summary/ZOTOPAMeasure_StepsStream.h"
#include "summary/ZOTOPAMeasure_Summary.h"
#include "util/ZOTOPAMeasure_Slot.h"

namespace {

// A summary file is `prefix` + base name + `suffix`. It is written into a
// temporary file beside it, renamed into place once complete, so that a
// failure never leaves a partial file nor spoils the previous run's.
std::string SummaryPath(const std::string& prefix, std::string_view suffix) {
  std::string path = prefix;
  path += ZOTOPAMeasure_BaseName().View();
  path += suffix;
  return path;
}

// The failure of a summary file: the open-failure line with the full path
// and the system's reason (errno), and a failure of the site (a run that
// lost a summary file must not end as a success). The later tables are
// still built and written.
void SummaryFileFailed(VizoDuvo& site, const std::string& path) {
  const int error = errno;
  ZOTConsolePrintf(
      "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"%s\": %s\n",
      path.c_str(), std::strerror(error));
  site.CountFailure();
}

void WriteSummaryFile(VizoDuvo& site, const std::string& prefix, std::string_view suffix,
                      const ZOTechSetOfChar& text) {
  const std::string path = SummaryPath(prefix, suffix);
  if (text.WriteFileAtomically(ZOTUnicodeString(path)) != 0) SummaryFileFailed(site, path);
}

}  // namespace

std::string ZOTOPAMeasure_SummaryPath(const VizoDuvo& site, std::string_view suffix) {
  std::string prefix = site._OutputDirectory.Str();
  prefix += ZOTPLXIsUnderXUP::DirectorySeparator;
  return SummaryPath(prefix, suffix);
}

void ZOTOPAMeasure_WriteSummary(VizoDuvo& site, ZOTechSet& caseStudies,
                                const ZOTListValZOTechGet_var& collectedCSI,
                                ZOTOPAMeasure_StepsStream* stream, ZOTechSet*& stepsDashBoard,
                                ZOTechAttribute*& dashBoard) {
  // The table under way: the one an out-of-memory error costs.
  std::string_view table = kZOTCaseStudiesSuffix;
  try {
    // Records of an earlier summary of this operator are not this one's: drop
    // them, so that a summary that ends early leaves none behind.
    ZOTOPAMeasure_ResetSlot(stepsDashBoard);
    ZOTOPAMeasure_ResetSlot(dashBoard);

    ZOTOPAMeasure_SummaryFigures figures;
    ZOTOPAMeasure_PrepareCaseStudyFigures(caseStudies, figures);
    std::string prefix = site._OutputDirectory.Str();
    prefix += ZOTPLXIsUnderXUP::DirectorySeparator;

    // A line per log: written as it is built, never held whole. A file
    // that cannot be made still gets the table (its text goes nowhere): its
    // sums feed the dashboard.
    {
      const std::string path = SummaryPath(prefix, kZOTCaseStudiesSuffix);
      if (ZOTWriteFileAtomically(ZOTUnicodeString(path),
                                 [&](ZOTAtomicFile& file) {
                                   ZOTOPAMeasure_BuildCaseStudiesTable(caseStudies, figures, file);
                                   return true;
                                 },
                                 {.durable = true}) != 0) {
        SummaryFileFailed(site, path);
      }
    }

    table = kZOTStepsSuffix;
    ZOTOPAMeasure_StepTable ownSteps(stream != nullptr ? 1 : 0);
    ZOTOPAMeasure_StepTable& steps = stream != nullptr ? stream->Table() : ownSteps;
    if (stream != nullptr ? stream->Used() : collectedCSI.Size() > 0) {
      // The largest table: written as it is produced, never held whole. A
      // file that cannot be made still gets the pass (its text goes nowhere):
      // the step rows feed the tables after it.
      const std::string path = SummaryPath(prefix, kZOTStepsSuffix);
      bool built = false;
      const long written =
          stream != nullptr ? stream->Finish(built)
                            : ZOTWriteFileAtomically(ZOTUnicodeString(path),
                                                     [&](ZOTAtomicFile& file) {
                                                       built = steps.BuildSteps(collectedCSI, file);
                                                       return built;
                                                     },
                                                     {.durable = true});
      if (written != 0 && (built || errno != ECANCELED)) {
        SummaryFileFailed(site, path);
      } else if (!built) {
        ZOTOPAMeasure_OutputLostToMemory(site, table);  // after the table's own line
      }
      if (!built) return;
    }
    figures.stepRowCount = steps.RowCount();
    figures.stepValues = steps.Values();
    figures.stepTotals = steps.Totals();
    if (steps.RowCount() > 0) {
      table = kZOTStepsDashBoardSuffix;
      ZOTechSetOfChar text;
      if (!steps.BuildStepsDashBoard(stepsDashBoard, figures.stepTotals, text)) {
        ZOTOPAMeasure_OutputLostToMemory(site, table);  // after the table's own line
        return;
      }
      WriteSummaryFile(site, prefix, kZOTStepsDashBoardSuffix, text);
    }

    table = kZOTDashBoardSuffix;
    ZOTechSetOfChar text;
    if (!ZOTOPAMeasure_BuildDashBoard(dashBoard, figures, text)) {
      ZOTOPAMeasure_OutputLostToMemory(site, table);  // after the table's own line
      return;
    }
    WriteSummaryFile(site, prefix, kZOTDashBoardSuffix, text);
  } catch (const ZOTError& error) {
    ZOTError::Flush(error);
    ZOTOPAMeasure_OutputLostToMemory(site, table);
  } catch (const std::bad_alloc&) {
    ZOTOPAMeasure_OutputLostToMemory(site, table);
  }
}
