// Out-of-process execution.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

long report_ZOTOPAMeasure::CreateThreadAndRun(VizoDuvo*) { return 0; }  // PLACEHOLDER
long report_ZOTOPAMeasure::StartProcess() { return 0; }                 // PLACEHOLDER
int oper_ZOTOPAMeasure::main(int, char**, char**) { return 1; }         // PLACEHOLDER
