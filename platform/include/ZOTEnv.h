// Environment and process facts of the system library.
#pragma once

// The value of an environment variable, or null when it is unset.
const char* ZOTGetEnv(const char* name);

// Non-zero in a development stage: when the setting ZOT_DEVELOPMENT_STAGE is
// set to a non-empty value other than "0". Off by default. The argument
// (callers pass 0) has no effect.
int ZOTDevelopmentStage(int);

namespace ZOTThreads {
// Number of processors online (at least 1).
int GetProcessorsNumber();
}  // namespace ZOTThreads
