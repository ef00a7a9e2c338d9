// Times: "now" (fixed by SOURCE_DATE_EPOCH when it holds a number), local-time
// formatting with English day and month names, and time-span formatting.
#include "ZOTTime.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "ZOTEnv.h"

namespace {

const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

// The whole text must be a decimal number (an optional sign, then digits).
bool ParseSeconds(const char* text, int64_t& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;  // strtoll skips blanks; we do not
  out = v;
  return true;
}

void AppendTwoDigits(std::string& out, int64_t v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

int64_t ZOTTime::Now() {
  int64_t fixed = 0;
  if (ParseSeconds(ZOTGetEnv("SOURCE_DATE_EPOCH"), fixed)) return fixed;
  return static_cast<int64_t>(std::time(nullptr));
}

ZOTTime::ZOTTime() : t_(Now()) {}

ZOTUnicodeString ZOTTime::ConvertToString(const char* pattern, int) const {
  if (!pattern || !*pattern) return ZOTUnicodeString();
  static std::once_flag tzOnce;
  std::call_once(tzOnce, [] { tzset(); });
  time_t t = static_cast<time_t>(t_);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return ZOTUnicodeString();

  // Names are put in as literal text (they hold no '%'); strftime does the rest.
  std::string fmt;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      fmt += *p;
      continue;
    }
    char d = *++p;
    int wd = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    int mo = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    switch (d) {
      case 'A':
        fmt += kWeekdays[wd];
        break;
      case 'a':
        fmt.append(kWeekdays[wd], 3);
        break;
      case 'B':
        fmt += kMonths[mo];
        break;
      case 'b':
      case 'h':
        fmt.append(kMonths[mo], 3);
        break;
      default:
        fmt += '%';
        fmt += d;
    }
  }
  // A trailing blank tells an empty result from a buffer too small.
  fmt += ' ';
  std::string out(fmt.size() * 4 + 64, '\0');
  for (;;) {
    size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
    if (n > 0) {
      out.resize(n - 1);
      return ZOTUnicodeString(std::move(out));
    }
    if (out.size() > (1u << 20)) return ZOTUnicodeString();
    out.resize(out.size() * 2);
  }
}

ZOTUnicodeString ZOTTimeSpan::ConvertToString(const char* pattern) const {
  std::string out;
  if (!pattern) return ZOTUnicodeString();
  const bool negative = s_ < 0;
  // The absolute value, safe for the most negative span too.
  const uint64_t abs = negative ? 0 - static_cast<uint64_t>(s_) : static_cast<uint64_t>(s_);
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'D':
        if (negative) out += '-';
        out += std::to_string(abs / 86400);
        break;
      case 'H':
        AppendTwoDigits(out, static_cast<int64_t>(abs % 86400 / 3600));
        break;
      case 'M':
        AppendTwoDigits(out, static_cast<int64_t>(abs % 3600 / 60));
        break;
      case 'S':
        AppendTwoDigits(out, static_cast<int64_t>(abs % 60));
        break;
      case 's':
        if (negative) out += '-';
        out += std::to_string(abs);
        break;
      case '%':
        out += '%';
        break;
      default:  // not a directive: kept as written
        out += '%';
        out += *p;
    }
  }
  return ZOTUnicodeString(std::move(out));
}
