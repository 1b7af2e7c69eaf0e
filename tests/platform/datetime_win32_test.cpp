// The date-time value's locale formats on Windows: the short date and long
// time of the regional settings named, as GetDateFormatEx and GetTimeFormatEx
// write them.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "platform/datetime.h"

namespace drvvzt {
namespace {

TEST(DateTime, WritesTheLocalesShortDateAndLongTime) {
  struct Case {
    const char* locale;
    std::set<std::string> with_time;  // 2026-12-10 09:05:07.300
    const char* midnight;             // 2026-12-10 00:00:00.400: the time is left out
  } cases[] = {
      {"en-US", {"12/10/2026 9:05:07 AM"}, "12/10/2026"},
      // Windows writes the Russian hour without a leading zero, Wine with one.
      {"ru-RU", {"10.12.2026 9:05:07", "10.12.2026 09:05:07"}, "10.12.2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const auto with_time = FormatDateTimeIn(EncodeDateTime({2026, 12, 10, 9, 5, 7, 300}), c.locale);
    ASSERT_TRUE(with_time);
    EXPECT_EQ(c.with_time.count(*with_time), 1u) << *with_time;
    EXPECT_EQ(FormatDateTimeIn(EncodeDateTime({2026, 12, 10, 0, 0, 0, 400}), c.locale), c.midnight);
    EXPECT_NE(FormatDateTimeIn(EncodeDateTime({2026, 12, 10, 0, 0, 1, 0}), c.locale), c.midnight);
  }
}

TEST(DateTime, AnUnknownLocaleOrAnInvalidValueGivesNoText) {
  EXPECT_FALSE(FormatDateTimeIn(0.0, "xx-NOWHERE"));
  EXPECT_EQ(FormatDateTimeIn(std::numeric_limits<double>::quiet_NaN(), "en-US"), "");
  EXPECT_EQ(FormatDateTime(std::numeric_limits<double>::quiet_NaN()), "");
}

}  // namespace
}  // namespace drvvzt
