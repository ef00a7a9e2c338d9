// Not built: compiled alone by a test that expects clang's thread-safety
// analysis to reject it, so that annotations which silently stopped working
// (a macro that expands to nothing under clang) fail the tests.
#include "ZOTMutex.h"

struct Guarded {
  ZOTMutex mu;
  int value ZOT_GUARDED_BY(mu) = 0;
};

int ReadWithoutTheLock(Guarded& g) { return g.value; }
