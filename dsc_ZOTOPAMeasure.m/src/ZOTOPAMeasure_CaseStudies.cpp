// Summary output.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

void report_ZOTOPAMeasure::GlobalDump(oper_ZOTOPAMeasure*, VizoDuvo*) {}             // PLACEHOLDER
void report_ZOTOPAMeasure::GlobalDumpCaseStudies(oper_ZOTOPAMeasure*, VizoDuvo*) {}  // PLACEHOLDER
// The name is built once, on the first call, and each caller gets a reference to that same string,
// so no copy is made.
const ZOTUnicodeString& ZOTOPAMeasure_BaseName() { static ZOTUnicodeString b("ZOTOPAMeasure"); return b; }  // PLACEHOLDER
