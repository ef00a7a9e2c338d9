// The module's exports: the plain C factory and the export marker of its
// classes. Everything else in the module has hidden visibility.
#pragma once

#include "VizoDuvoOper.h"

#define DSC_EXPORT __attribute__((visibility("default")))

// Result codes of the module.
constexpr long ZOT_OK = 0;
constexpr long ZOT_FAIL = static_cast<long>(0x80004005UL);

// Creates the module's operator into *out (null when it cannot be allocated)
// and returns 0; with a null `out` creates nothing and returns 0x80004005.
// The host owns the operator and destroys it through its virtual destructor.
extern "C" DSC_EXPORT long dsc_ZOTOPAMeasure_Create(VizoDuvoOper** out);
