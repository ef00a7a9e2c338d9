// Plug-in entry and run driver: factory, operator, passes, callbacks.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

// PLACEHOLDER: replaced by the spine work.
