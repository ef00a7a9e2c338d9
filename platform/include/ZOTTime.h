// Times of the system library.
//
// Times are seconds since 1970-01-01 00:00 UTC, formatted in local time as
// TZ says, with English day and month names whatever the locale. "Now" is
// SOURCE_DATE_EPOCH when that variable holds a number, so that runs can be
// reproduced and tests can fix the clock.
#pragma once

#include <cstdint>

#include "ZOTUnicodeString.h"

class ZOTTimeSpan {
 public:
  explicit ZOTTimeSpan(int64_t seconds = 0) : s_(seconds) {}
  int64_t Seconds() const { return s_; }
  // Directives: %D whole days, %H hours (00-23), %M minutes (00-59), %S
  // seconds (00-59) left over, %s the whole span in seconds, %% a percent
  // sign. A negative span prints its parts of the absolute value after a "-"
  // in front of %D and %s.
  ZOTUnicodeString ConvertToString(const char* pattern) const;

 private:
  int64_t s_;
};

class ZOTTime {
 public:
  // The current time (see above).
  ZOTTime();
  void Settime_t(int64_t seconds) { t_ = seconds; }
  int64_t Gettime_t() const { return t_; }
  // strftime-style formatting in local time; %A %a %B %b are English. The
  // second argument (callers pass 0) has no effect.
  ZOTUnicodeString ConvertToString(const char* pattern, int) const;
  // The span between two times; saturates at the 64-bit limits instead of
  // overflowing (times read from outside input can be anything).
  ZOTTimeSpan operator-(const ZOTTime& other) const {
    int64_t d;
    if (__builtin_sub_overflow(t_, other.t_, &d)) d = t_ < 0 ? INT64_MIN : INT64_MAX;
    return ZOTTimeSpan(d);
  }

  static int64_t Now();

 private:
  int64_t t_;
};
