// Numbers in the summary files, read as the standard formatted scan reads
// them with "%lld", by the summary tables and by the differential output.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

// True for the characters that sscanf skips before a number.
inline bool ZOTOPAMeasure_IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one signed 64-bit integer from the start of `text` as sscanf with
// "%lld" does: white space skipped, an optional sign, the decimal digits that
// follow; it stops at the first other character. Text that does not begin
// with a number gives 0; a number out of range saturates at the 64-bit limits.
// `consumed` gets the number of characters read: 0 when no number is there.
inline long long ZOTOPAMeasure_ScanLongLong(std::string_view text, size_t& consumed) {
  size_t i = 0;
  while (i < text.size() && ZOTOPAMeasure_IsScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  consumed = end > digits ? end : 0;
  // Up to 18 digits cannot overflow: the usual cell, summed without checks.
  if (end - digits <= 18) {
    long long plain = 0;
    for (; i < end; ++i) plain = plain * 10 + (text[i] - '0');
    return negative ? -plain : plain;
  }
  // Accumulate as a negative number: its range holds LLONG_MIN.
  long long value = 0;
  bool overflow = false;
  for (; i < end; ++i) {
    // Checked without a division per digit: this runs for every summed cell.
    long long next;
    if (overflow || __builtin_mul_overflow(value, 10LL, &next) ||
        __builtin_sub_overflow(next, static_cast<long long>(text[i] - '0'), &next)) {
      overflow = true;
      continue;
    }
    value = next;
  }
  if (overflow) return negative ? LLONG_MIN : LLONG_MAX;
  if (negative) return value;
  return value == LLONG_MIN ? LLONG_MAX : -value;
}

inline long long ZOTOPAMeasure_ScanLongLong(std::string_view text) {
  size_t consumed;
  return ZOTOPAMeasure_ScanLongLong(text, consumed);
}

// A formula cell "=a/b" (a ratio, such as an elucidation share or a
// percentage) or "=a": its terms' texts as written. `formula` is false for
// any cell that does not begin with "=" (surrounding blanks or tabs aside).
struct ZOTOPAMeasure_Formula {
  bool formula = false;
  bool ratio = false;            // the cell holds "/": numerator / denominator
  std::string_view numerator;    // "a" (the whole body when not a ratio)
  std::string_view denominator;  // "b"
};
inline constexpr char kZOTFormulaMark = '=';
inline ZOTOPAMeasure_Formula ZOTOPAMeasure_ReadFormula(std::string_view cell) {
  while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
  while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
  ZOTOPAMeasure_Formula f;
  if (cell.empty() || cell.front() != kZOTFormulaMark) return f;
  f.formula = true;
  const std::string_view body = cell.substr(1);
  const size_t slash = body.find('/');
  if (slash == std::string_view::npos) {
    f.numerator = body;
    return f;
  }
  f.ratio = true;
  f.numerator = body.substr(0, slash);
  f.denominator = body.substr(slash + 1);
  return f;
}
