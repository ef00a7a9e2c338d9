// Report stream.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

// Both calls leave the stream untouched and return 0 at once.
long report_ZOTOPAMeasure::WriteSite(ZOTPLXStream&) { return 0; }  // PLACEHOLDER
long report_ZOTOPAMeasure::ReadSite(ZOTPLXStream&) { return 0; }   // PLACEHOLDER
