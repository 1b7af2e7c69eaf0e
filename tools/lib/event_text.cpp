/*
 * Turns station event records into one-line readable text for the tools. The event code is cut to
 * its stated length with non-printable bytes masked, and the date-time value is split into its
 * fields and printed with milliseconds.
 */
#include "tools/lib/event_text.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/datetime.h"

namespace drvvzt {

std::string EventCodeText(const EventCode& code) {
  // Length is clamped to the size of Chars, so a larger stated length cannot read past the array.
  const std::size_t n = std::min<std::size_t>(code.Length, code.Chars.size());
  std::string text(code.Chars.data(), n);
  for (char& c : text) {
    // Every byte outside printable ASCII (0x20 to 0x7E) becomes '?', so the text stays on one
    // printable line.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return text;
}

std::string DateTimeWithMilliseconds(double value) {
  const auto f = SplitDateTime(value);
  // A value that SplitDateTime cannot split is shown as "invalid".
  if (!f) return "invalid";
  char text[40];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d.%03d", f->day, f->month,
                f->year, f->hour, f->minute, f->second, f->millisecond);
  return text;
}

std::string DescribeStationEvent(const StationEvent& event) {
  std::ostringstream out;
  out << "object=" << event.ObjectNumber << " code=\"" << EventCodeText(event.Code)
      << "\" zone=" << event.Zone << " digit3=" << static_cast<int>(event.Digit3)
      << " digit5=" << static_cast<int>(event.Digit5)
      << " time=" << DateTimeWithMilliseconds(event.Time);
  // The kind is printed only when it differs from the usual station event kind.
  if (event.Kind != kStationEventKind) out << " kind=" << static_cast<int>(event.Kind);
  return out.str();
}

}  // namespace drvvzt
