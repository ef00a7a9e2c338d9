// The module's exports: the plain C factory, the plain C entry of the slave
// program and the export marker of its classes. Everything else in the module has hidden
// visibility.
#pragma once

#include "VizoDuvoOper.h"
#include "util/ZOTOPAMeasure_Result.h"

// Creates the module's operator into *out (null when it cannot be allocated)
// and returns 0; with a null `out` creates nothing and returns 0x80004005.
// The host owns the operator and destroys it through its virtual destructor.
extern "C" DSC_EXPORT long dsc_ZOTOPAMeasure_Create(VizoDuvoOper** out);
// The slave program's entry, found by this name: runs
// oper_ZOTOPAMeasure::main(argc, argv, envp) and returns its result.
extern "C" DSC_EXPORT int dsc_ZOTOPAMeasure_SlaveMain(int argc, char** argv, char** envp);
