// ZOTechSet: a named, 0-based set of elements (records or sets) of the table
// library. The set holds one reference to each element.
#pragma once

#include <string>
#include <vector>

#include "ZOTUnicodeString.h"
#include "ZOTechGet.h"

class ZOTMathStream;

class ZOTechSet : public ZOTechGet {
 public:
  explicit ZOTechSet(const ZOTUnicodeString& name) : name_(name.Str()) {}
  explicit ZOTechSet(std::string_view name) : name_(name) {}
  // Literal and std::string names would be ambiguous between the two above.
  explicit ZOTechSet(const char* name) : name_(name ? name : "") {}
  explicit ZOTechSet(const std::string& name) : name_(name) {}

  ZOTechSet* IsASet() override { return this; }
  const std::string& Name() const { return name_; }

  // Adds `e` at the end; the set takes its own reference. Returns 0, or
  // non-zero for a null element (nothing added).
  long AddValue(ZOTechGet* e);
  // Room for `more` elements beyond SizeOfValue(): so many AddValues then
  // allocate nothing and cannot throw. Throws std::bad_alloc.
  void Reserve(int more);
  // Puts `by` in the place of the last element when that is `was` (taking a
  // reference to `by`, dropping the one to `was`). False, changing nothing,
  // otherwise.
  bool ReplaceLastValue(ZOTechGet* was, ZOTechGet* by);
  int SizeOfValue() const { return static_cast<int>(elems_.size()); }
  // 0-based; null when i is out of range.
  ZOTechGet* operator[](int i) const;
  // Drops every element (each loses the set's reference).
  void Empty();

  // Writes the set (name, elements, nested sets) into `stream` in the table
  // library's versioned binary form. Returns 0, or a negative value when the
  // stream has no implementation object or a set nests too deeply.
  long Save(ZOTMathStream& stream) const;
  // Reads what Save wrote and appends the elements to this set; the set takes
  // the saved name. Returns 0, or a negative value for truncated, inconsistent
  // or unknown bytes, in which case nothing is added. Never reads out of
  // bounds, never allocates from a length that the bytes cannot back.
  // The first argument (callers pass null) has no effect.
  long Open(void*, ZOTMathStream& stream);

 protected:
  ~ZOTechSet() override;

 private:
  std::string name_;
  std::vector<ZOTechGet*> elems_;
};
