// ZOTechSchema: named vocabulary of descriptors.
#include "ZOTechSchema.h"

// Fills one shared body with the role list and an index built from it; membership tests ask the
// index, while listing walks the list.
ZOTechSchema::ZOTechSchema(const ZOTUnicodeString& name, const ZOTListValZOTechMeta& roles,
                           const ZOTRawCollint& flags) {
  auto body = std::make_shared<Body>(Body{name, roles, flags, {}});
  body->index.reserve(static_cast<size_t>(roles.Size()));
  for (const ZOTechMeta& m : roles.Items()) body->index.insert(m);
  body_ = std::move(body);
}

int ZOTechSchema::ContainsRole(const ZOTechMeta& m) const { return body_->index.count(m) ? 1 : 0; }

// Appends without clearing `out`, so whatever it already holds stays.
void ZOTechSchema::GetRoles(ZOTListValZOTechMeta& out) const {
  for (const ZOTechMeta& m : body_->roles.Items()) out.Append(m);
}
