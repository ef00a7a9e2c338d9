// Environment variables and process facts.
#include "ZOTEnv.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

const char* ZOTGetEnv(const char* name) {
  if (!name || !*name) return nullptr;
  return std::getenv(name);
}

int ZOTDevelopmentStage(int) {
  const char* v = ZOTGetEnv("ZOT_DEVELOPMENT_STAGE");
  // The value is compared as text: unset, empty and exactly "0" give 0, while "00" gives 1.
  return v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
}

namespace ZOTThreads {
int GetProcessorsNumber() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 1;
  // Limited to 65536, so the narrowing to int cannot overflow.
  return n > 1 << 16 ? 1 << 16 : static_cast<int>(n);
}
}  // namespace ZOTThreads
