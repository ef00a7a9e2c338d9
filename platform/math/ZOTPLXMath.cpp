// The mathematics library's null-pointer hook.
#include "ZOTPLXMath.h"

#include <cstdio>

void ZOTPLXnullAt(const char* function, const char* file, int line) {
  std::printf("<* ZOTPLXnull: null pointer in %s (%s:%d)\n", function ? function : "?",
              file ? file : "?", line);
  std::fflush(stdout);
}
