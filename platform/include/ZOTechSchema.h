// ZOTechSchema: a named, ordered vocabulary of descriptors with role flags.
#pragma once

#include <unordered_set>

#include "ZOTListValZOTechMeta.h"
#include "ZOTRawCollint.h"
#include "ZOTUnicodeString.h"

class ZOTechSchema {
 public:
  ZOTechSchema(const ZOTUnicodeString& name, const ZOTListValZOTechMeta& roles,
               const ZOTRawCollint& flags);
  const ZOTUnicodeString& GetName() const { return name_; }
  // Non-zero when `m` is one of the roles.
  int ContainsRole(const ZOTechMeta& m) const;
  // Appends the roles, in order, to `out`.
  void GetRoles(ZOTListValZOTechMeta& out) const;
  const ZOTListValZOTechMeta& Roles() const { return roles_; }
  const ZOTRawCollint& Flags() const { return flags_; }

 private:
  ZOTUnicodeString name_;
  ZOTListValZOTechMeta roles_;
  ZOTRawCollint flags_;
  std::unordered_set<ZOTechMeta, ZOTechMetaHash> index_;
};
