// report_ZOTOPAMeasure: what one measurement log yields: its file name, its
// section sets (the file identity set first), its CSI sets and its
// case-study record. Made per input file by the operator's CreateReport, or
// without a file for the summary output and in a slave.
#pragma once

#include <memory>

#include "VizoDuvoReport.h"
#include "ZOTListValZOTechGet_var.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTPLXMath.h"
#include "ZOTUnicodeString.h"
#include "ZOTechAttribute.h"
#include "util/ZOTOPAMeasure_Result.h"

class VizoDuvo;
class ZOTRawCollint;
class ZOTechSchema;
class oper_ZOTOPAMeasure;

namespace report_ZOTOPAMeasureStr {
struct PreRead;  // a stream read and checked, not yet taken (report_ZOTOPAMeasureStr.h)
struct PreReadDeleter {
  void operator()(PreRead* p) const;
};
using PreReadPtr = std::unique_ptr<PreRead, PreReadDeleter>;
}  // namespace report_ZOTOPAMeasureStr

class DSC_EXPORT report_ZOTOPAMeasure : public VizoDuvoReport {
 public:
  explicit report_ZOTOPAMeasure(VizoDuvoFile* file);
  ~report_ZOTOPAMeasure() override;

  long Clean() override;
  long ReadSite(ZOTPLXStream& stream) override;
  long WriteSite(ZOTPLXStream& stream) override;
  long CreateThreadAndRun(VizoDuvo* site) override;
  long StartProcess() override;
  long ReportEndOfProcess(VizoDuvoOper* oper) override;

  // The host file's full path, else the stored file name (0), else
  // 0x80004005 with an empty name.
  long GetFileName(ZOTUnicodeString& name);
  // Prints the host file's short name.
  void Dump();
  // Adds the other report's measures block into this one's.
  void Sum(const report_ZOTOPAMeasure& other);

  // Writes the summary files and, with a reference run, the differential files.
  void GlobalDump(oper_ZOTOPAMeasure* oper, VizoDuvo* site);

  // Members (see the class comment). Public to the module's own code; the
  // host never touches them.
  ZOTOPAreport_PCS _Measures;
  ZOTUnicodeString* _StoredFileName = nullptr;  // the log's path without a host file
  char* _SlaveArgv[3] = {nullptr, nullptr, nullptr};
  ZOTUnicodeString _FileName;              // the log's full path
  ZOTListValZOTechGet_var _SectionList;    // "Section" in messages
  ZOTechSchema* _SummarySchema = nullptr;  // "CaseStudies" schema
  ZOTechAttribute* _CaseStudy = nullptr;   // one reference held
  ZOTListValZOTechGet_var _CSIList;        // "Summary" in messages
  // Out of process: the stream as the host worker read it once the slave
  // had ended, taken by ReportEndOfProcess instead of reading the file again.
  report_ZOTOPAMeasureStr::PreReadPtr _PreRead;
  // In process, when the run keeps no stream file (set before the parse):
  // the parse leaves its results in the report for ReportEndOfProcess
  // instead of writing them to the stream file to be read back.
  bool _HandOverInProcess = false;
  // The parse did so (report_ZOTOPAMeasureStr::HandOver).
  bool _HandedOver = false;
  // True while the report reads a slave's stream (ReadSlaveStream): only then
  // are the stream's option names taken into the process's dictionaries.
  bool _ReadingSlaveStream = false;

  // Column vocabularies. The lists get the descriptors appended.
  static void GetCSIRoles(ZOTListValZOTechMeta& out);
  static void GetCaseStudyKeys(ZOTListValZOTechMeta& out, ZOTRawCollint* flags);
  static void GetCaseStudyValues(ZOTListValZOTechMeta& out, ZOTRawCollint* flags);
  static void GetDashBoardKey(ZOTListValZOTechMeta& keys, ZOTListValZOTechMeta& values,
                              ZOTListValZOTechMeta& percentages, long long* basePositions);
  static void GetPrimaryKey(ZOTListValZOTechMeta& out);
  static void GetValueKeys(ZOTListValZOTechMeta& out);
  // A new "CaseStudies" schema owned by the caller, or null.
  static ZOTechSchema* GetSummaryShema();

  // Summary output (the four tables) and differential output.
  void GlobalDumpCaseStudies(oper_ZOTOPAMeasure* oper, VizoDuvo* site);
  void GlobalDumpDifferential(oper_ZOTOPAMeasure* oper, VizoDuvo* site);
  void CaseStudies_Differential(oper_ZOTOPAMeasure* oper, VizoDuvo* site);
  void StepsDashBoard_Differential(oper_ZOTOPAMeasure* oper, VizoDuvo* site);
  void DashBoard_Differential(oper_ZOTOPAMeasure* oper, VizoDuvo* site);
};
