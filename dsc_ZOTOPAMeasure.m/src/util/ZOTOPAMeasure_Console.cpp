/*
 * Builds the quoted names and reasons that callers join into one line, and prints such lines.
 */
#include "util/ZOTOPAMeasure_Console.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "ZOTConsole.h"

void ZOTOPAMeasure_Print(std::string_view line) { ZOTConsolePrintLine(line); }

std::string ZOTOPAMeasure_Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  // Quote characters inside the text are copied as they are, not escaped.
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

std::string ZOTOPAMeasure_Reason(int error) {
  if (error == 0 || error == ECANCELED) return std::string();
  return std::string(": ") + std::strerror(error);
}
