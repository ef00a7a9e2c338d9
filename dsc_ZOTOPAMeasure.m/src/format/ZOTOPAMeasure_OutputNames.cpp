#include "format/ZOTOPAMeasure_OutputNames.h"

#include <cerrno>
#include <cstring>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTEnv.h"
#include "ZOTPLXMath.h"

const ZOTUnicodeString& ZOTOPAMeasure_BaseName() {
  static const ZOTUnicodeString name = [] {
    const char* value = ZOTGetEnv("XUP_LOG_NAME");
    return ZOTUnicodeString(value ? value : "ZOTOPAMeasure");
  }();
  return name;
}

void ZOTOPAMeasure_OutputLostToMemory(VizoDuvo& site, std::string_view suffix) {
  ZOTConsolePrintf(
      "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"%s%c%s%.*s\": %s\n",
      site._OutputDirectory.CastToCharPtr(), ZOTPLXIsUnderXUP::DirectorySeparator,
      ZOTOPAMeasure_BaseName().CastToCharPtr(), static_cast<int>(suffix.size()), suffix.data(),
      std::strerror(ENOMEM));
  site.CountFailure();
}
