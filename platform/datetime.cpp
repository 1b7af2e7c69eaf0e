// The date-time value's arithmetic, the same on every system; the local time
// and the locale's formats come from datetime_posix.cpp or datetime_win32.cpp.
#include "platform/datetime.h"

#include <chrono>
#include <cmath>

namespace drvvzt {

// Howard Hinnant's civil date arithmetic.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day ends the year; worked: 1970-01-01 shifts to y 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// The inverse of DaysFromCivil on the same March-based eras: z 0 comes back as 1970-01-01, and a
// month of 1 or 2 moves the year forward again.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 relative to 1970-01-01.
const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

double DateTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return DateTimeFromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

double DateTimeFromUnixMs(std::int64_t unix_ms) {
  // Floors toward the earlier second so the millisecond stays 0..999: -1 ms becomes second -1 and
  // millisecond 999.
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t ms = unix_ms % 1000;
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  const std::optional<LocalTime> local = LocalTimeOf(seconds);
  // A moment the system cannot place in local time reads as 0.0, the epoch itself.
  if (!local) return 0.0;
  DateTimeFields f = local->fields;
  f.millisecond = static_cast<int>(ms);
  return EncodeDateTime(f);
}

int UtcOffsetSeconds(const DateTimeFields& local, std::int64_t unix_seconds) {
  // Reads the local fields as if they were UTC; the difference is the offset, e.g. 01:00 on
  // 1970-01-01 for unix second 0 gives 3600.
  const std::int64_t local_seconds =
      DaysFromCivil(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day)) * 86400 +
      (local.hour * 60 + local.minute) * 60 + local.second;
  return static_cast<int>(local_seconds - unix_seconds);
}

double EncodeDateTime(const DateTimeFields& f) {
  const std::int64_t days = DaysFromCivil(f.year, static_cast<unsigned>(f.month),
                                          static_cast<unsigned>(f.day)) - kEpochDays;
  const double day_ms = ((f.hour * 60.0 + f.minute) * 60.0 + f.second) * 1000.0 + f.millisecond;
  // Whole days since 1899-12-30 plus the elapsed part of the day: 1970-01-01 12:00 gives 25569.5.
  return static_cast<double>(days) + day_ms / kMsPerDay;
}

double DurationDays(int hours, int minutes, int seconds, int milliseconds) {
  return (((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 + milliseconds) / kMsPerDay;
}

std::optional<DateTimeFields> SplitDateTime(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Years 1..9999, the range a date-time value is defined for.
  constexpr double kMin = -693593.0;
  constexpr double kMax = 2958466.0;
  if (value < kMin || value >= kMax) return std::nullopt;
  // Whole milliseconds since the epoch; a value before the epoch still counts
  // its fraction forward from the start of its day, as the format defines.
  double whole_days = std::trunc(value);
  double fraction = std::fabs(value - whole_days);
  std::int64_t day_ms = std::llround(fraction * kMsPerDay);
  // Rounding to the millisecond can reach a whole day; it is carried into whole_days so the hour
  // never reads 24, e.g. 0.9999999999 gives day 1 at 00:00:00.000.
  if (day_ms >= static_cast<std::int64_t>(kMsPerDay)) {
    day_ms -= static_cast<std::int64_t>(kMsPerDay);
    whole_days += value < 0 ? -1.0 : 1.0;
  }
  DateTimeFields f;
  CivilFromDays(static_cast<std::int64_t>(whole_days) + kEpochDays, f.year, f.month, f.day);
  f.millisecond = static_cast<int>(day_ms % 1000);
  // The day's milliseconds split by 1000, 60 and 60: 0.75 of a day is 64800000 ms, 18:00:00.000.
  std::int64_t s = day_ms / 1000;
  f.second = static_cast<int>(s % 60);
  s /= 60;
  f.minute = static_cast<int>(s % 60);
  f.hour = static_cast<int>(s / 60);
  return f;
}


}  // namespace drvvzt
