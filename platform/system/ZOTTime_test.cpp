/*
 * Checks ZOTTime's clock override, date formatting and time spans against fixed texts. The
 * formatter calls tzset once per process, so TZ is set during static initialization, ahead of
 * every test body. Tests that touch process-wide state, the environment or the locale, put it
 * back, since later tests in the same process would see it.
 */
#include "ZOTTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <clocale>
#include <string>

namespace {

// Local time is UTC here, set before any conversion reads the zone.
const bool g_utc = setenv("TZ", "UTC", 1) == 0;

// %W counts weeks from the year's first Monday. In 2016 that is 4 January, so 16 February falls in
// W07; 1 January 1970, a Thursday before any Monday, gives W00.
const char* const kDatePattern = "%Y W%W D%d %Hh %Mmn %Ss - %A %d %B.";

// Sets SOURCE_DATE_EPOCH for one test and restores it after.
class EpochGuard {
 public:
  // A null value unsets the variable, which is a different case from setting it to "".
  explicit EpochGuard(const char* value) {
    const char* old = getenv("SOURCE_DATE_EPOCH");
    had_ = old != nullptr;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    if (value)
      setenv("SOURCE_DATE_EPOCH", value, 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }
  ~EpochGuard() {
    if (had_)
      setenv("SOURCE_DATE_EPOCH", old_.c_str(), 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ZOTTime, NowHonoursSourceDateEpoch) {
  {
    EpochGuard g("1455631509");
    EXPECT_EQ(ZOTTime::Now(), 1455631509);
    EXPECT_EQ(ZOTTime().Gettime_t(), 1455631509);
  }
  // Anything but a decimal number is ignored: the clock is read.
  for (const char* bad : {"", "abc", "12x", " 12", "99999999999999999999999"}) {
    // These fail at different checks in ParseSeconds: empty text, no digits, trailing text, a
    // leading blank that strtoll alone would accept, and a value out of range.
    EpochGuard g(bad);
    // Clock readings on both sides bracket Now(), so no tolerance is needed.
    int64_t before = time(nullptr);
    int64_t now = ZOTTime::Now();
    EXPECT_GE(now, before) << "\"" << bad << "\"";
    EXPECT_LE(now, static_cast<int64_t>(time(nullptr))) << "\"" << bad << "\"";
  }
  EpochGuard g(nullptr);
  EXPECT_NEAR(static_cast<double>(ZOTTime::Now()), static_cast<double>(time(nullptr)), 2.0);
}

TEST(ZOTTime, ConvertToStringInUtc) {
  ASSERT_TRUE(g_utc);
  struct Case {
    int64_t t;
    const char* pattern;
    const char* text;
  };
  // "%%A" must come out as "%A": the pair passes through to strftime, so the A is never taken for
  // a weekday.
  const Case cases[] = {
      {1455631509, kDatePattern, "2016 W07 D16 14h 05mn 09s - Tuesday 16 February."},
      {0, kDatePattern, "1970 W00 D01 00h 00mn 00s - Thursday 01 January."},
      {1455631509, "%a %b %%A %Y-%m-%d", "Tue Feb %A 2016-02-16"},
      {1455631509, "no directive", "no directive"},
      {1455631509, "", ""},
      {1455631509, "%", "%"},
      {1700000000, "%A %B", "Tuesday November"},
  };
  for (const Case& c : cases) {
    ZOTTime t;
    t.Settime_t(c.t);
    EXPECT_EQ(t.ConvertToString(c.pattern, 0).Str(), c.text) << c.t << " " << c.pattern;
  }
}

TEST(ZOTTime, NamesStayEnglishWhateverTheLocale) {
  // Any installed non-English locale will do; without one the check is moot.
  const char* names[] = {"fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.utf8", "de_DE.utf8"};
  const char* set = nullptr;
  for (const char* n : names)
    if ((set = setlocale(LC_TIME, n)) != nullptr) break;
  ZOTTime t;
  t.Settime_t(1455631509);
  EXPECT_EQ(t.ConvertToString("%A %a %B %b", 0).Str(), "Tuesday Tue February Feb");
  if (set) setlocale(LC_TIME, "C");
}

TEST(ZOTTime, SpanFormat) {
  const char* const age = "%D days %H hours %M mn %S s = %s seconds.";
  struct Case {
    int64_t s;
    const char* pattern;
    const char* text;
  };
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. For a negative span only %D and %s carry the
  // sign.
  const Case cases[] = {
      {0, age, "0 days 00 hours 00 mn 00 s = 0 seconds."},
      {90061, age, "1 days 01 hours 01 mn 01 s = 90061 seconds."},
      {86399, age, "0 days 23 hours 59 mn 59 s = 86399 seconds."},
      {-90061, age, "-1 days 01 hours 01 mn 01 s = -90061 seconds."},
      {3 * 86400 + 5, "%D/%S %% %q", "3/05 % %q"},
      {INT64_MIN, "%s", "-9223372036854775808"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZOTTimeSpan(c.s).ConvertToString(c.pattern).Str(), c.text) << c.s;
  ZOTTime a, b;
  a.Settime_t(1000);
  b.Settime_t(400);
  EXPECT_EQ((a - b).Seconds(), 600);
  EXPECT_EQ((b - a).Seconds(), -600);
  // Far-apart times saturate instead of overflowing.
  a.Settime_t(INT64_MAX);
  b.Settime_t(-10);
  EXPECT_EQ((a - b).Seconds(), INT64_MAX);
  // -10 - INT64_MAX lies 9 below INT64_MIN.
  EXPECT_EQ((b - a).Seconds(), INT64_MIN);
}

}  // namespace
