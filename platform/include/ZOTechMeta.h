// ZOTechMeta: a column descriptor of the table library: a name and a format.
//
// Descriptors are interned: every descriptor of a given (name, format) points
// at one shared entry, so copying is a pointer copy and == is a pointer
// compare. Building a descriptor for a (name, format) already seen takes a
// lock and a hash look-up but no allocation. Entries live until process exit.
// Safe to build and compare from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ZOTUnicodeString.h"

// Format codes.
enum : int {
  ZOTFormatNone = 0,
  ZOTFormatLong = 2,     // signed 64-bit integer
  ZOTFormatDouble = 3,   // double
  ZOTFormatUnicode = 5,  // text
};

// One interned (name, format); made only by ZOTechMeta, never freed.
struct ZOTechMetaEntry {
  uint32_t id;  // 1, 2, ... in order of first use; 0 stands for the default descriptor
  int format;
  std::string name;
};

class ZOTechMeta {
 public:
  // A descriptor with no name and no format (GetFormat() == 0).
  ZOTechMeta() = default;
  // `arg` is accepted for compatibility and has no effect (callers pass 1).
  ZOTechMeta(std::string_view name, int format, int arg = 1);
  ZOTechMeta(const ZOTUnicodeString& name, int format, int arg = 1)
      : ZOTechMeta(name.View(), format, arg) {}
  ZOTechMeta(const char* name, int format, int arg = 1)
      : ZOTechMeta(std::string_view(name ? name : ""), format, arg) {}
  ZOTechMeta(const std::string& name, int format, int arg = 1)
      : ZOTechMeta(std::string_view(name), format, arg) {}
  // Copy with two integers (callers pass -1, -1): the same descriptor.
  ZOTechMeta(const ZOTechMeta& other, int, int) : e_(other.e_) {}
  ZOTechMeta(const ZOTechMeta&) = default;
  ZOTechMeta& operator=(const ZOTechMeta&) = default;

  // The name ("" for a default descriptor); the view lives as long as the process.
  std::string_view Name() const { return e_ ? std::string_view(e_->name) : std::string_view(); }
  void GetName(ZOTUnicodeString& name) const { name = ZOTUnicodeString(Name()); }
  operator ZOTUnicodeString() const { return ZOTUnicodeString(Name()); }  // NOLINT
  int GetFormat() const { return e_ ? e_->format : ZOTFormatNone; }
  bool IsNull() const { return e_ == nullptr; }

  // Equal when name and format are equal.
  bool operator==(const ZOTechMeta& o) const { return e_ == o.e_; }
  bool operator!=(const ZOTechMeta& o) const { return e_ != o.e_; }

  // The interned entry: a stable identity usable as a hash key.
  const ZOTechMetaEntry* Entry() const { return e_; }
  explicit ZOTechMeta(const ZOTechMetaEntry* e) : e_(e) {}

  // A small number naming the descriptor for the life of the process (0 for
  // the default one), so that records can keep 32 bits per value's descriptor.
  uint32_t Id() const { return e_ ? e_->id : 0; }
  // The descriptor of an Id() seen in this process; the default one otherwise.
  static ZOTechMeta FromId(uint32_t id);

 private:
  const ZOTechMetaEntry* e_ = nullptr;
};

struct ZOTechMetaHash {
  size_t operator()(const ZOTechMeta& m) const { return std::hash<const void*>{}(m.Entry()); }
};
