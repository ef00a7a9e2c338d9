// Aggregation of reports.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

long report_ZOTOPAMeasure::ReportEndOfProcess(VizoDuvoOper*) { return 0; }  // PLACEHOLDER
void oper_ZOTOPAMeasure::Sum(const report_ZOTOPAMeasure&) {}               // PLACEHOLDER
void report_ZOTOPAMeasure::Sum(const report_ZOTOPAMeasure&) {}             // PLACEHOLDER
