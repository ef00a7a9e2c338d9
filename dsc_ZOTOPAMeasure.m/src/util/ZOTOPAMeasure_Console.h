// The module's console: every message goes to standard output as one line,
// flushed at once so that lines of the host, the workers and the slaves
// interleave whole.
#pragma once

#include <string>
#include <string_view>

// Writes `line` followed by "\n" to stdout in one locked write, then flushes
// (ZOTConsolePrintLine: lines of several threads stay whole; a thread that
// holds its lines keeps it for later).
void ZOTOPAMeasure_Print(std::string_view line);

// `text` between double-quote characters, as paths and names stand in messages.
std::string ZOTOPAMeasure_Quoted(std::string_view text);

// ": " and the system's text for `error`, the end of a failure line; empty
// for 0 and ECANCELED (no system call failed: the caller's line says why).
std::string ZOTOPAMeasure_Reason(int error);
