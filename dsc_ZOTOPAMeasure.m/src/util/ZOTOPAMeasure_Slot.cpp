/*
 * Gives back the one reference a slot holds and nulls it, so a second reset does nothing.
 */
#include "util/ZOTOPAMeasure_Slot.h"

#include "ZOTechAttribute.h"
#include "ZOTechSet.h"

void ZOTOPAMeasure_ResetSlot(ZOTechAttribute*& slot) {
  if (slot != nullptr) slot->Release();
  slot = nullptr;
}

void ZOTOPAMeasure_ResetSlot(ZOTechSet*& slot) {
  if (slot == nullptr) return;
  slot->Empty();
  slot->Release();
  slot = nullptr;
}
