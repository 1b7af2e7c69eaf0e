// The local time and the locale's date and time formats on Windows: the
// system's time zone with its daylight-saving rules for each year
// (GetTimeZoneInformationForYear) and the user's regional settings
// (GetDateFormatEx, GetTimeFormatEx).
#include <string>

#include "platform/datetime.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

// 1601-01-01 (where FILETIME counts from) to 1970-01-01, in seconds.
constexpr std::int64_t kFileTimeEpochSeconds = 11644473600;

SYSTEMTIME SystemTimeOf(const DateTimeFields& f) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(f.year);
  st.wMonth = static_cast<WORD>(f.month);
  st.wDay = static_cast<WORD>(f.day);
  st.wHour = static_cast<WORD>(f.hour);
  st.wMinute = static_cast<WORD>(f.minute);
  st.wSecond = static_cast<WORD>(f.second);
  return st;
}

// GetDateFormatEx and GetTimeFormatEx share their shape: a first call for the
// length, a second for the text.
template <typename Format>
std::optional<std::wstring> Formatted(Format format) {
  const int length = format(nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  if (format(text.data(), length) <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(length - 1));  // without its terminating zero
  return text;
}

std::optional<std::string> FormatIn(double value, const wchar_t* locale) {
  const auto f = SplitDateTime(value);
  if (!f) return std::string();
  const SYSTEMTIME st = SystemTimeOf(*f);
  const auto date = Formatted([&](wchar_t* out, int size) {
    return ::GetDateFormatEx(locale, DATE_SHORTDATE, &st, nullptr, out, size, nullptr);
  });
  if (!date) return std::nullopt;
  std::wstring text = *date;
  if (f->hour != 0 || f->minute != 0 || f->second != 0) {
    const auto time = Formatted([&](wchar_t* out, int size) {
      return ::GetTimeFormatEx(locale, 0, &st, nullptr, out, size);
    });
    if (!time) return std::nullopt;
    text += L" " + *time;
  }
  return platform_detail::Utf8Of(text);
}

}  // namespace

std::optional<LocalTime> LocalTimeOf(std::int64_t unix_seconds) {
  const std::int64_t ticks = (unix_seconds + kFileTimeEpochSeconds) * 10'000'000;
  if (ticks < 0) return std::nullopt;
  FILETIME file_time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&file_time, &utc)) return std::nullopt;
  // The zone's rules of that year, not today's: a date of another year keeps
  // the daylight-saving dates it had.
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
      !::GetTimeZoneInformationForYear(utc.wYear, &dynamic, &zone) ||
      !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    return std::nullopt;
  }
  LocalTime out;
  out.fields.year = local.wYear;
  out.fields.month = local.wMonth;
  out.fields.day = local.wDay;
  out.fields.hour = local.wHour;
  out.fields.minute = local.wMinute;
  out.fields.second = local.wSecond > 59 ? 59 : local.wSecond;
  out.utc_offset_seconds = UtcOffsetSeconds(out.fields, unix_seconds);
  return out;
}

std::string FormatDateTime(double value) { return FormatIn(value, LOCALE_NAME_USER_DEFAULT).value_or(""); }

std::optional<std::string> FormatDateTimeIn(double value, const std::string& locale_name) {
  if (locale_name.empty()) return FormatIn(value, LOCALE_NAME_USER_DEFAULT);
  std::wstring name;
  if (!platform_detail::WidePath("GetDateFormatEx", locale_name, name).ok() || !::IsValidLocaleName(name.c_str())) {
    return std::nullopt;
  }
  return FormatIn(value, name.c_str());
}

}  // namespace drvvzt
