/*
 * Checks the date-time value: a double counting days from 1899-12-30, with the time of day as the
 * fraction of a day. Calendar fields are encoded into it and split back out, and values that are
 * no date are refused. Local time from a Unix time is checked against the system's UTC offset and
 * the ISO 8601 text of log lines. FormatDateTime is checked to match FormatDateTimeIn with an
 * empty locale name.
 */
#include "platform/datetime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/diagnostics.h"

#include <gtest/gtest.h>

namespace drvvzt {
namespace {

// Each case goes both ways, from fields to value and back, so it tests encoding and splitting
// together. In the last case the time is 37230 s, or 37230456 ms, out of 86400000 ms in a day. The
// 1e-9 tolerance is about 0.09 ms of a day, so a lost millisecond fails the test.
TEST(DateTime, SplitsAndEncodesCalendarFields) {
  struct Case {
    DateTimeFields fields;
    double value;
  };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2026, 12, 5, 10, 20, 30, 456}, 46361.0 + (((10 * 60 + 20) * 60 + 30) * 1000 + 456) / 86400000.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(EncodeDateTime(c.fields), c.value, 1e-9);
    const auto split = SplitDateTime(c.value);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->year, c.fields.year);
    EXPECT_EQ(split->month, c.fields.month);
    EXPECT_EQ(split->day, c.fields.day);
    EXPECT_EQ(split->hour, c.fields.hour);
    EXPECT_EQ(split->minute, c.fields.minute);
    EXPECT_EQ(split->second, c.fields.second);
    EXPECT_EQ(split->millisecond, c.fields.millisecond);
  }
}

TEST(DateTime, RejectsValuesThatAreNoDate) {
  EXPECT_FALSE(SplitDateTime(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(SplitDateTime(std::numeric_limits<double>::infinity()));
  // A finite value far outside any calendar year is refused, as are NaN and infinity.
  EXPECT_FALSE(SplitDateTime(1e12));
}

TEST(DateTime, MillisecondJustBelowMidnightStaysOnItsDay) {
  // The fraction here is 1 - 1/86400000, so a split that rounds up would give April 1 at 00:00.
  const double v = EncodeDateTime({2026, 3, 31, 23, 59, 59, 999});
  const auto f = SplitDateTime(v);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->day, 31);
  EXPECT_EQ(f->millisecond, 999);
}

// Local time is UTC moved by the offset the system gives for that moment, and
// the ISO 8601 text of the system's log lines says the same.
TEST(DateTime, LocalTimeAndItsOffsetAgreeWithUtc) {
  // 1792890000 is the moment the POSIX test uses for the end of summer time in central Europe.
  for (const std::int64_t t : {std::int64_t{0}, std::int64_t{1792890000}, std::int64_t{1781000000}}) {
    SCOPED_TRACE(t);
    const auto local = LocalTimeOf(t);
    ASSERT_TRUE(local);
    const DateTimeFields& f = local->fields;
    // For the check below to hold, DaysFromCivil must count days from 1970-01-01, the Unix epoch.
    const std::int64_t local_seconds =
        DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
        (f.hour * 60 + f.minute) * 60 + f.second;
    EXPECT_EQ(local_seconds - local->utc_offset_seconds, t);
    // The offset is a whole number of minutes, so the hh:mm form of the ISO text loses nothing.
    EXPECT_EQ(local->utc_offset_seconds % 60, 0);

    const int offset = local->utc_offset_seconds;
    char expected[48];
    // The sign comes from the offset and the rest from its absolute value: -12600 gives "-03:30".
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                  std::abs(offset) / 60 % 60);
    EXPECT_EQ(IsoLocalTime(static_cast<std::time_t>(t)), expected);
    // The value from a Unix time in milliseconds is local time, not UTC, and it keeps the 250 ms.
    EXPECT_NEAR(DateTimeFromUnixMs(t * 1000 + 250), EncodeDateTime(f) + 250 / kMsPerDay, 1e-9);
  }
}

// The process's own format is that of its environment.
TEST(DateTime, TheProcessFormatIsTheEnvironments) {
  const double value = EncodeDateTime({2026, 12, 10, 9, 5, 7, 300});
  // The empty locale name stands for the process environment's locale, so the two texts must
  // match.
  EXPECT_EQ(FormatDateTime(value), FormatDateTimeIn(value, ""));
}

}  // namespace
}  // namespace drvvzt
