// ZOTechAttributePrimaryKey: an index of records by their primary-key values.
//
// A record's key is the list it was given with SetPrimaryKey; two records
// match when, descriptor by descriptor, both hold the same text, or both hold
// none (a missing value equals a missing value and differs from any text).
// A record without a key list matches only other records without one.
// The index does not own its records; they must outlive it or be removed
// from use before they are released.
#pragma once

#include <string>
#include <unordered_map>

class ZOTechAttribute;

class ZOTechAttributePrimaryKey {
 public:
  // `size` is a capacity hint.
  explicit ZOTechAttributePrimaryKey(int size);
  // Adds `r`; a record whose key is already held is not added (the first one
  // inserted stays). Returns 0 when added, 1 when the key was held.
  long Insert(ZOTechAttribute* r);
  // The first inserted record with the same key values as `r`, or null.
  ZOTechAttribute* Locate(const ZOTechAttribute* r) const;
  int Size() const { return static_cast<int>(map_.size()); }

 private:
  std::unordered_map<std::string, ZOTechAttribute*> map_;
};
