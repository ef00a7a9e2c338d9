/*
 * Empties the sets of a list, counted from 1, before the list drops its references.
 */
#include "util/ZOTOPAMeasure_SetLists.h"

#include "ZOTechSet.h"

void ZOTOPAMeasure_EmptySetsAndRemoveAll(ZOTListValZOTechGet_var& list) {
  for (int i = 1; i <= list.Size(); ++i) {
    ZOTechGet* element = list[i];
    if (element == nullptr) continue;
    if (ZOTechSet* set = element->IsASet()) set->Empty();
  }
  list.RemoveAll(1);
}
