// Operator options.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

ZOTHashDico* oper_ZOTOPAMeasure::_Sections = nullptr;
ZOTHashDico* oper_ZOTOPAMeasure::_KeyWords = nullptr;
long oper_ZOTOPAMeasure::InitOptions(const ZOTUnicodeString&) { return 0; }  // PLACEHOLDER
