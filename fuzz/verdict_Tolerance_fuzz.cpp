// Fuzz target for the verdict's tolerance-file parser: whatever the bytes,
// parsing either fails with a line number or gives rules that resolve to
// sound settings for rows of every level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Tolerance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace verdict;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ToleranceRules rules;
  std::string error;
  if (!rules.Parse(text, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  for (const LevelSpec& spec : Levels()) {
    const std::vector<std::string> key(spec.keyColumns.size(), "TC1*");
    for (const char* measure : {"ELPS(ms)", "#Errors", "%ELPS", "When report"}) {
      const Settings s = rules.Resolve(spec, key, measure);
      if (!(s.tolerance >= 0) || !(s.floor >= 0)) std::abort();
    }
  }
  return 0;
}
