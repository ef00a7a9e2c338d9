// Resetting the slots in which the operator and the reports hold one
// reference to a record or a set of their own.
#pragma once

class ZOTechAttribute;
class ZOTechSet;

// Releases the slot's record, if any, and leaves the slot null.
void ZOTOPAMeasure_ResetSlot(ZOTechAttribute*& slot);
// Empties and releases the slot's set, if any, and leaves the slot null.
// Emptying first breaks the set's hold on its records even where someone
// else still references the set.
void ZOTOPAMeasure_ResetSlot(ZOTechSet*& slot);
