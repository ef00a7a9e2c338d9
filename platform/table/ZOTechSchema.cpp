// ZOTechSchema: named vocabulary of descriptors.
#include "ZOTechSchema.h"

ZOTechSchema::ZOTechSchema(const ZOTUnicodeString& name, const ZOTListValZOTechMeta& roles,
                           const ZOTRawCollint& flags)
    : name_(name), roles_(roles), flags_(flags) {
  index_.reserve(static_cast<size_t>(roles.Size()));
  // The same roles are held twice: roles_ keeps their order for GetRoles, index_ answers
  // ContainsRole by hash without a scan. A change to one must be made to both.
  for (const ZOTechMeta& m : roles.Items()) index_.insert(m);
}

int ZOTechSchema::ContainsRole(const ZOTechMeta& m) const { return index_.count(m) ? 1 : 0; }

void ZOTechSchema::GetRoles(ZOTListValZOTechMeta& out) const {
  for (const ZOTechMeta& m : roles_.Items()) out.Append(m);
}
