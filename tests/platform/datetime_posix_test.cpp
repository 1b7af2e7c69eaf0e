// The date-time value's local time and locale formats on POSIX: a time zone
// set through TZ, and the C and Russian locales.
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/diagnostics.h"

namespace drvvzt {
namespace {

TEST(DateTime, LocalConversionFollowsDaylightSaving) {
  // Central Europe leaves summer time on 2026-10-25 at 03:00 local (01:00 UTC).
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::int64_t before_ms = 1792890000000LL - 1;  // 2026-10-25 00:59:59.999 UTC
  const auto summer = SplitDateTime(DateTimeFromUnixMs(before_ms));
  const auto winter = SplitDateTime(DateTimeFromUnixMs(before_ms + 1));
  ASSERT_TRUE(summer && winter);
  EXPECT_EQ(summer->hour, 2);
  EXPECT_EQ(summer->minute, 59);
  EXPECT_EQ(winter->hour, 2);
  EXPECT_EQ(winter->minute, 0);
  // The log lines' time stamps carry the offset of their own moment.
  EXPECT_EQ(IsoLocalTime(1792890000 - 1), "2026-10-25T02:59:59+02:00");
  EXPECT_EQ(IsoLocalTime(1792890000), "2026-10-25T02:00:00+01:00");
  unsetenv("TZ");
  tzset();
}

struct LocaleCase {
  const char* locale;
  const char* with_time;  // 2026-12-10 09:05:07.300
  const char* midnight;   // 2026-12-10 00:00:00.400: the time is left out
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class DateTimeFormatTest : public ::testing::TestWithParam<LocaleCase> {};

// The short date and the long time follow the locale, not a fixed pattern.
TEST_P(DateTimeFormatTest, WritesTheLocalesShortDateAndLongTime) {
  const LocaleCase& c = GetParam();
  const auto with_time = FormatDateTimeIn(EncodeDateTime({2026, 12, 10, 9, 5, 7, 300}), c.locale);
  if (!with_time) GTEST_SKIP() << "the locale " << c.locale << " is not installed (scripts/install-deps.sh makes it)";
  EXPECT_EQ(*with_time, c.with_time);
  EXPECT_EQ(FormatDateTimeIn(EncodeDateTime({2026, 12, 10, 0, 0, 0, 400}), c.locale), c.midnight);
  // One second past midnight is a time again.
  EXPECT_NE(FormatDateTimeIn(EncodeDateTime({2026, 12, 10, 0, 0, 1, 0}), c.locale), c.midnight);
}

INSTANTIATE_TEST_SUITE_P(Locales, DateTimeFormatTest,
                         ::testing::Values(LocaleCase{"C.UTF-8", "12/10/26 09:05:07", "12/10/26"},
                                           LocaleCase{"ru_RU.UTF-8", "10.12.2026 09:05:07", "10.12.2026"}),
                         [](const auto& info) { return info.index == 0 ? "C" : "Russian"; });

TEST(DateTime, AnUnknownLocaleOrAnInvalidValueGivesNoText) {
  EXPECT_FALSE(FormatDateTimeIn(0.0, "xx_NOWHERE.UTF-8"));
  EXPECT_EQ(FormatDateTimeIn(std::numeric_limits<double>::quiet_NaN(), "C"), "");
  EXPECT_EQ(FormatDateTime(std::numeric_limits<double>::quiet_NaN()), "");
}

}  // namespace
}  // namespace drvvzt
