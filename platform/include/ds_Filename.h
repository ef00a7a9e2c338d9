// ds_Filename: the host's descriptor of a file name.
//
// `_IsDefined` (first flag): the path is not empty. `_HasName` (second flag):
// the path has a file-name part (it does not end with a separator). GetName()
// is that file-name part; empty when a flag is clear.
#pragma once

#include "ZOTUnicodeString.h"

class ds_Filename {
 public:
  explicit ds_Filename(const ZOTUnicodeString& fullPath);
  const char* GetName() const { return name_.CastToCharPtr(); }
  unsigned char _IsDefined = 0;
  unsigned char _HasName = 0;

 private:
  ZOTUnicodeString name_;
};
