// Column vocabularies.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

// PLACEHOLDER: replaced by the spine work.
