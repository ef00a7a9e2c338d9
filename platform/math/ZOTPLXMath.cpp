// The mathematics library's null-pointer hook.
#include "ZOTPLXMath.h"

#include "ZOTConsole.h"

// A null name prints as "?", because passing null to %s is undefined behaviour.
void ZOTPLXnullAt(const char* function, const char* file, int line) {
  ZOTConsolePrintf("<* ZOTPLXnull: null pointer in %s (%s:%d)\n", function ? function : "?",
                   file ? file : "?", line);
}
