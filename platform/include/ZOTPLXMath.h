// The mathematics library: null-pointer hook, directory separator and the
// per-report measures block.
#pragma once

#include <cstdint>

// Reports a pointer that must not be null: prints one line
// "<* ZOTPLXnull: null pointer in FUNCTION (FILE:LINE)" on standard output,
// flushes, and returns. Use the ZOTPLXnull() macro to name the call site.
void ZOTPLXnullAt(const char* function, const char* file, int line);
#define ZOTPLXnull() ZOTPLXnullAt(__func__, __FILE__, __LINE__)

struct ZOTPLXIsUnderXUP {
  static constexpr char DirectorySeparator = '/';
};

// The measures block a report carries: counters it adds up.
struct ZOTOPAreport_PCS {
  int64_t elapsedMs = 0;
  int64_t cpuMs = 0;
  int64_t count = 0;
  // Adds `other` into `into`.
  static void Sum(ZOTOPAreport_PCS& into, const ZOTOPAreport_PCS& other) {
    into.elapsedMs += other.elapsedMs;
    into.cpuMs += other.cpuMs;
    into.count += other.count;
  }
};
