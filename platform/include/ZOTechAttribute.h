// ZOTechAttribute: a record of the table library: a name and one typed value
// per column descriptor, kept in insertion order.
//
// Values are text (format 5), signed 64-bit integers (format 2) or doubles
// (format 3); the value's type is the accessor's, whatever the descriptor's
// format says. A record holds at most one value per descriptor.
//
// Getters return 0 when the record holds a value of that type under the
// descriptor (and give it), non-zero otherwise (the output is left as it was,
// except GetTechValue, which empties it first).
//
// The last argument of the setters says what happens when a value is already
// held under an equal descriptor: 1 replaces it, 0 keeps it. Setters return 0
// when the record now holds the given value, 1 when an earlier one was kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZOTechGet.h"
#include "ZOTechMeta.h"
#include "ZOTechSchema.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTUnicodeString.h"

class ZOTechSetOfChar;

class ZOTechAttribute : public ZOTechGet {
 public:
  explicit ZOTechAttribute(const ZOTUnicodeString& name) : name_(name.Str()) {}
  explicit ZOTechAttribute(std::string_view name) : name_(name) {}

  ZOTechAttribute* IsAttribute() override { return this; }

  // The record's name.
  const std::string& Name() const { return name_; }
  ZOTUnicodeString GetSchemaName() const { return ZOTUnicodeString(name_); }

  // The record's roles: its descriptors in insertion order, under its name.
  ZOTechSchema GetSchema() const;
  int SizeOfValue() const { return static_cast<int>(slots_.size()); }
  // 1-based descriptor of the i-th value.
  ZOTechMeta GetRole(int i) const;

  long GetUnicode(const ZOTechMeta& m, ZOTUnicodeString& out, int = 0) const;
  long GetLong(const ZOTechMeta& m, long long& out, int = 0) const;
  long GetDouble(const ZOTechMeta& m, double& out, int = 0) const;
  // Text under `m`, or empty. Returns 0 when a text was held.
  long GetTechValue(const ZOTechMeta& m, ZOTUnicodeString* out) const;
  // A view of the text under `m` (valid until the record changes), or null.
  bool FindText(const ZOTechMeta& m, std::string_view& view) const;
  bool HasValue(const ZOTechMeta& m) const;

  long SetUnicode(const ZOTechMeta& m, std::string_view value, int replace);
  long SetUnicode(const ZOTechMeta& m, const ZOTUnicodeString& value, int replace) {
    return SetUnicode(m, value.View(), replace);
  }
  long SetLong(const ZOTechMeta& m, long long value, int replace);
  long SetDouble(const ZOTechMeta& m, double value, int replace);
  // Adds a value, keeping one already held (as the setters with 0).
  long AddValue(const ZOTechMeta& m, const ZOTUnicodeString* value) { return SetUnicode(m, *value, 0); }
  long AddValue(const ZOTechMeta& m, const long long* value) { return SetLong(m, *value, 0); }

  // Copies every value of `source` into this record (setters with 1).
  long CopyTechValue(const ZOTechAttribute& source, int);

  // Keys the record by its values under `keys` (see ZOTechAttributePrimaryKey).
  void SetPrimaryKey(const ZOTListValZOTechMeta& keys) { key_ = keys.Snapshot(); }
  const std::vector<ZOTechMeta>* PrimaryKey() const { return key_.get(); }

  // Appends a one-line readable form: name{key=value;...}. The two integer
  // arguments are accepted for compatibility.
  void SaveAsTextual(ZOTechSetOfChar& out, int, int) const;

 private:
  // One value: its descriptor, its type and where its bytes are in blob_.
  struct Slot {
    const ZOTechMetaEntry* meta;
    uint32_t offset;  // into blob_
    uint32_t size;    // text bytes; 8 for numbers
    uint8_t type;     // ZOTFormatUnicode, ZOTFormatLong or ZOTFormatDouble
  };
  const Slot* Find(const ZOTechMeta& m) const;
  Slot* Find(const ZOTechMeta& m);
  long Put(const ZOTechMeta& m, uint8_t type, const void* bytes, size_t n, int replace);

  std::string name_;
  std::vector<Slot> slots_;
  std::string blob_;  // values' bytes, back to back
  std::shared_ptr<const std::vector<ZOTechMeta>> key_;
};
