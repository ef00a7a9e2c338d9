// oper_ZOTOPAMeasure: the module's operator. The host makes one through
// dsc_ZOTOPAMeasure_Create, gives it its options (InitOptions), then runs it
// over a site (GlobalRun): per-file pass, end-of-process pass (out of
// process), summary and differential output, clean pass.
#pragma once

#include <memory>

#include "VizoDuvoOper.h"
#include "ZOTListValZOTechGet_var.h"
#include "ZOTUnicodeString.h"
#include "dsc_ZOTOPAMeasure.h"

class VizoDuvo;
class ZOTHashDico;
class ZOTechAttribute;
class ZOTechSet;
class report_ZOTOPAMeasure;
class ZOTOPAMeasure_CacheTurn;
class ZOTOPAMeasure_ParseAhead;
class ZOTOPAMeasure_SlaveBatches;
class ZOTOPAMeasure_ResultsAhead;
class ZOTOPAMeasure_StepsStream;

class DSC_EXPORT oper_ZOTOPAMeasure : public VizoDuvoOper {
 public:
  oper_ZOTOPAMeasure();
  ~oper_ZOTOPAMeasure() override;

  // Makes report_ZOTOPAMeasure(file); null when it cannot be allocated.
  VizoDuvoReport* CreateReport(VizoDuvoFile* file) override;
  // The run. 0, or 0x80004005 for a null site or when any pass failed.
  long GlobalRun(VizoDuvo* site) override;
  // Reads "OutOfProcess=", "Sections=", "KeyWords=". Always 0.
  long InitOptions(const ZOTUnicodeString& options) override;
  // Drops everything gathered. Always 0.
  long Clean() override;
  // Has no effect.
  void Bilan();

  // Moves the report's case-study record, section sets and CSI sets into the
  // operator (the report is left empty, although passed as constant). While
  // a run's steps are streamed (_StepsStream), the CSI rows are read into the
  // steps tables there and then, and the report's sets are let go: its entry
  // in the file dictionary holds an empty list, the collected CSI list none
  // of its sets.
  void Sum(const report_ZOTOPAMeasure& report);

  // Parses the report's log into the report, with the option name sets,
  // writes the report's stream file and copies the log into the cache. 0
  // when read to its end, else 0x80004005. With a `cacheTurn`, the cache
  // copy waits for that turn (logs parsed at once copy in log order).
  static long RunSlave(report_ZOTOPAMeasure* report);
  static long RunSlave(report_ZOTOPAMeasure* report, ZOTOPAMeasure_CacheTurn* cacheTurn);

  // The slave program's entry: argv[1] is the stream file name. 0, or 1 when
  // it cannot work.
  static int main(int argc, char** argv, char** envp);

  // Option dictionaries, process-wide: null means no restriction.
  static ZOTHashDico* _Sections;
  static ZOTHashDico* _KeyWords;

  // The operator's totals (owned; see Clean).
  ZOTechAttribute* _DashBoard = nullptr;     // current run's dashboard record
  ZOTechAttribute* _RefDashBoard = nullptr;  // reference dashboard record
  ZOTechSet* _CaseStudies = nullptr;         // "oper_ZOTOPAMeasure::Sum"
  ZOTechSet* _RefCaseStudies = nullptr;      // reference case studies
  ZOTechSet* _StepsDashBoard = nullptr;      // current steps dashboard
  ZOTechSet* _RefSteps = nullptr;            // reference steps
  ZOTHashDico* _Files = nullptr;             // file name -> ZOTListValZOTechGet_var*
  ZOTListValZOTechGet_var _CollectedCSI;     // CSI sets of every summed report
  // During GlobalRun, when it writes a summary: the steps tables made as the
  // reports are summed (see ZOTOPAMeasure_StepsStream); null otherwise.
  std::unique_ptr<ZOTOPAMeasure_StepsStream> _StepsStream;

  // In process, the threads that parse logs ahead of their turn during
  // GlobalRun's per-file pass (ZOTOPAMeasure_ParseAhead): -1 for the
  // default (none on a single hardware thread), 0 for none.
  int _ParseAheadThreads = -1;
  // The parse ahead of the pass under way, made at its first callback.
  std::unique_ptr<ZOTOPAMeasure_ParseAhead> _ParseAhead;
  bool _ParseAheadMade = false;
  // Out of process, the batches of logs for the slaves of the pass under
  // way (the site's BatchSize), made at its first callback; null when each
  // log has a slave of its own.
  std::unique_ptr<ZOTOPAMeasure_SlaveBatches> _SlaveBatches;
  bool _SlaveBatchesMade = false;
  // Out of process, while the steps are streamed: the slaves' results read
  // for the steps ahead of the end-of-process pass under way; else null.
  std::unique_ptr<ZOTOPAMeasure_ResultsAhead> _ResultsAhead;
};

// The host callbacks of the three passes.
long oper_ZOTOPAMeasure_Run(VizoDuvoOper* oper, VizoDuvoReport* report);
long oper_ZOTOPAMeasure_ReportEndOfProcess(VizoDuvoOper* oper, VizoDuvoReport* report);
long oper_ZOTOPAMeasure_CleanSingleReport(VizoDuvoOper* oper, VizoDuvoReport* report);
