/*
 * Chooses a run's output base name from the variable's value or the default, tests whether a name
 * is usable, and words the refusal.
 */
#include "format/ZOTOPAMeasure_SummaryFiles.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ZOTOPAMeasure_IsBaseName(std::string_view value) {
  if (value.find('/') != std::string_view::npos) return false;
  // Only this view is trimmed: " .. " is refused as "..", while " run " passes and the caller's
  // text keeps its blanks.
  std::string_view v = value;
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
  return !v.empty() && v != "." && v != "..";
}

std::string ZOTOPAMeasure_BaseNameRefused(std::string_view quoted) {
  return std::string(kZOTBaseNameVariable) + " " + std::string(quoted) +
         " cannot be a base name (empty, \".\", \"..\" or holding \"/\")";
}

std::string ZOTOPAMeasure_BaseNameOf(const char* value) {
  // A variable set to empty text yields an empty name, not the default, which
  // ZOTOPAMeasure_IsBaseName refuses.
  return value != nullptr ? std::string(value) : std::string(kZOTDefaultBaseName);
}
