// Releasing the lists of sets that reports and the operator hold.
#pragma once

#include "ZOTListValZOTechGet_var.h"

// Empties every set among the list's elements, then drops the list's
// references. Emptying first breaks the sets' hold on their records even
// where someone else still references the set.
void ZOTOPAMeasure_EmptySetsAndRemoveAll(ZOTListValZOTechGet_var& list);
