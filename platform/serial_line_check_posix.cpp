// A serial line by stat() and the Linux kernel's tty tables; see serial_line_check.h.
#include "platform/serial_line_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/durable_file.h"
#include "platform/retry_eintr.h"

namespace drvvzt {
namespace {

using platform_detail::RetryEintr;

struct DeviceNumber {
  unsigned major_number;
  unsigned minor_number;
};

bool ParseUnsigned(std::string_view text, unsigned& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

// "64" or "64-95".
bool InMinorRange(std::string_view range, unsigned minor_number) {
  const std::size_t dash = range.find('-');
  unsigned first = 0;
  unsigned last = 0;
  if (dash == std::string_view::npos) {
    if (!ParseUnsigned(range, first)) return false;
    last = first;
  } else if (!ParseUnsigned(range.substr(0, dash), first) || !ParseUnsigned(range.substr(dash + 1), last)) {
    return false;
  }
  return minor_number >= first && minor_number <= last;
}

// The kind /proc/tty/drivers gives the driver of the device ("serial",
// "pty:slave", "console", "system:/dev/tty", ...); empty when no line names it.
// Each line: driver name, node prefix, major, minor range, kind.
std::string DriverKind(const std::string& drivers, DeviceNumber device) {
  std::istringstream lines(drivers);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, prefix, major_text, minors, kind;
    if (!(fields >> name >> prefix >> major_text >> minors >> kind)) continue;
    unsigned major_number = 0;
    if (!ParseUnsigned(major_text, major_number) || major_number != device.major_number) continue;
    if (InMinorRange(minors, device.minor_number)) return kind;
  }
  return {};
}

// A serial-core port reports the kind of its UART, 0 when there is none.
bool UartMissing(const KernelTtyTables& tables, DeviceNumber device) {
  const std::optional<std::string> type = ReadWholeFile(tables.sys + "/dev/char/" + std::to_string(device.major_number) +
                                                        ":" + std::to_string(device.minor_number) + "/type");
  if (!type) return false;  // a driver without the attribute
  std::string_view text = *type;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  unsigned value = 0;
  return ParseUnsigned(text, value) && value == 0;
}

}  // namespace

SerialLineVerdict CheckSerialLine(const std::string& path, const KernelTtyTables& tables) {
  struct stat st {};
  if (path.empty() || RetryEintr([&] { return ::stat(path.c_str(), &st); }) != 0) return SerialLineVerdict::kMissing;
  if (!S_ISCHR(st.st_mode)) return SerialLineVerdict::kNotCharacterDevice;
  const DeviceNumber device{major(st.st_rdev), minor(st.st_rdev)};
  const std::optional<std::string> drivers = ReadWholeFile(tables.proc + "/tty/drivers");
  if (drivers) {
    const std::string kind = DriverKind(*drivers, device);
    if (kind != "serial" && kind != "pty:slave") return SerialLineVerdict::kNotSerial;
  }
  return UartMissing(tables, device) ? SerialLineVerdict::kNoHardware : SerialLineVerdict::kLine;
}

}  // namespace drvvzt
