// Log reader.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

long oper_ZOTOPAMeasure::RunSlave(report_ZOTOPAMeasure*) { return ZOT_FAIL; }  // PLACEHOLDER
