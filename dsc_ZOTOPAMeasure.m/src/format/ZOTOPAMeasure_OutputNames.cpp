#include "format/ZOTOPAMeasure_OutputNames.h"

#include "ZOTEnv.h"

const ZOTUnicodeString& ZOTOPAMeasure_BaseName() {
  static const ZOTUnicodeString name = [] {
    const char* value = ZOTGetEnv("XUP_LOG_NAME");
    return ZOTUnicodeString(value ? value : "ZOTOPAMeasure");
  }();
  return name;
}
