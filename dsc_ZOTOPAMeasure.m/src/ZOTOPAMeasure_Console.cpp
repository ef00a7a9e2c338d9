#include "ZOTOPAMeasure_Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

void ZOTOPAMeasure_Print(std::string_view line) {
  // One buffer, one fwrite: stdio locks the stream per call, so a line of one
  // thread is never split by a line of another.
  try {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
  } catch (const std::bad_alloc&) {
    // Without memory for the buffer: the line in two writes under the lock.
    flockfile(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    funlockfile(stdout);
  }
  std::fflush(stdout);
}

std::string ZOTOPAMeasure_Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

std::string ZOTOPAMeasure_Reason(int error) {
  if (error == 0 || error == ECANCELED) return std::string();
  return std::string(": ") + std::strerror(error);
}
