// ZOTechSchema: a named, ordered vocabulary of descriptors with role flags.
//
// A schema never changes once made, so copies share one body: a copy costs a
// reference, not the roles and their index again (many reports each hold the
// same schema).
#pragma once

#include <memory>
#include <unordered_set>

#include "ZOTListValZOTechMeta.h"
#include "ZOTRawCollint.h"
#include "ZOTUnicodeString.h"

class ZOTechSchema {
 public:
  // Throws std::bad_alloc.
  ZOTechSchema(const ZOTUnicodeString& name, const ZOTListValZOTechMeta& roles,
               const ZOTRawCollint& flags);
  const ZOTUnicodeString& GetName() const { return body_->name; }
  // Non-zero when `m` is one of the roles.
  int ContainsRole(const ZOTechMeta& m) const;
  // Appends the roles, in order, to `out`.
  void GetRoles(ZOTListValZOTechMeta& out) const;
  const ZOTListValZOTechMeta& Roles() const { return body_->roles; }
  const ZOTRawCollint& Flags() const { return body_->flags; }

 private:
  struct Body {
    ZOTUnicodeString name;
    ZOTListValZOTechMeta roles;
    ZOTRawCollint flags;
    std::unordered_set<ZOTechMeta, ZOTechMetaHash> index;
  };
  std::shared_ptr<const Body> body_;
};
