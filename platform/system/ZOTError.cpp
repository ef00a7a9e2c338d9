// The error class: thrown as a C++ exception, flushed as one "<* " line.
#include "ZOTError.h"

#include <string>

#include "ZOTConsole.h"

void ZOTError::Throw(const ZOTError& error) { throw error; }

void ZOTError::Flush(const ZOTError& error) {
  ZOTConsolePrintf("<* ZOTError: %s (%s:%d)\n", error.what(), error.Unit().c_str(), error.Line());
}

ZOTPLXNoMoreMemoryError::ZOTPLXNoMoreMemoryError(size_t bytes, const char* unit, int line)
    : ZOTError("ZOTPLXNoMoreMemoryError: no memory for " + std::to_string(bytes) + " bytes", unit,
               line) {}
