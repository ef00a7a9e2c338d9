/*
 * Builds the output files' base name from the environment, and reports an output lost to lack of
 * memory.
 */
#include "format/ZOTOPAMeasure_OutputNames.h"

#include <cerrno>
#include <cstring>

#include "VizoDuvo.h"
#include "ZOTConsole.h"
#include "ZOTEnv.h"
#include "ZOTPLXMath.h"

const ZOTUnicodeString& ZOTOPAMeasure_BaseName() {
  // Read once, on the first call: later changes to the variable have no effect.
  static const ZOTUnicodeString name = [] {
    return ZOTUnicodeString(ZOTOPAMeasure_BaseNameOf(ZOTGetEnv(kZOTBaseNameVariable)));
  }();
  return name;
}

void ZOTOPAMeasure_OutputLostToMemory(VizoDuvo& site, std::string_view suffix) {
  // The suffix view need not end in NUL, so its length is passed; the reason printed is ENOMEM
  // whatever errno holds.
  ZOTConsolePrintf(
      "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"%s%c%s%.*s\": %s\n",
      site._OutputDirectory.CastToCharPtr(), ZOTPLXIsUnderXUP::DirectorySeparator,
      ZOTOPAMeasure_BaseName().CastToCharPtr(), static_cast<int>(suffix.size()), suffix.data(),
      std::strerror(ENOMEM));
  site.CountFailure();
}
