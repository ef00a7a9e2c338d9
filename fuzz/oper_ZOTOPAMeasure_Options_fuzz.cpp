// Fuzz target for the module's option string (InitOptions): whatever the
// bytes, nothing may crash or leak, and a list option makes its dictionary
// only when its key is in the string.
// Run with -close_fd_mask=1: InitOptions prints the options it was given.
// Seeds: fuzz/corpus/oper_ZOTOPAMeasure_Options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZOTHashDico.h"
#include "oper_ZOTOPAMeasure.h"

namespace {

void DropDictionaries() {
  delete oper_ZOTOPAMeasure::_Sections;
  oper_ZOTOPAMeasure::_Sections = nullptr;
  delete oper_ZOTOPAMeasure::_KeyWords;
  oper_ZOTOPAMeasure::_KeyWords = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  oper_ZOTOPAMeasure oper;
  if (oper.InitOptions(ZOTUnicodeString(text)) != 0) std::abort();
  if (oper_ZOTOPAMeasure::_Sections && text.find("Sections=") == std::string::npos) std::abort();
  if (oper_ZOTOPAMeasure::_KeyWords && text.find("KeyWords=") == std::string::npos) std::abort();
  DropDictionaries();
  return 0;
}
