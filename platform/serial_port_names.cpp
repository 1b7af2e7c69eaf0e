// Port name to device path mapping; the built-in devices of each system are
// in serial_port_names_posix.cpp and serial_port_names_win32.cpp.
#include "platform/serial_port_names.h"

#include <cctype>
#include <mutex>
#include <utility>

namespace drvvzt {
namespace {

// Function-local, so that a test program may set it from a static initializer.
struct DeviceDirectory {
  std::mutex mutex;
  std::string path = kSystemDeviceDirectory;  // guarded by mutex
};

DeviceDirectory& TheDeviceDirectory() {
  static DeviceDirectory directory;
  return directory;
}

// Sizes are compared first, so strings of different length never reach the loop. Each byte goes
// through toupper as an unsigned char, because a negative char value is not a valid argument to
// std::toupper.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string StripDeviceNamespace(std::string_view name) {
  // substr clamps to the string's length, so a name shorter than the prefix simply compares
  // unequal and is returned whole; only one leading prefix is removed.
  if (name.substr(0, kDeviceNamespacePrefix.size()) == kDeviceNamespacePrefix)
    name.remove_prefix(kDeviceNamespacePrefix.size());
  return std::string(name);
}

std::string DeviceNamespaceName(std::string_view path) {
  if (path.substr(0, kDeviceNamespacePrefix.size()) == kDeviceNamespacePrefix) {
    return std::string(path.substr(kDeviceNamespacePrefix.size()));
  }
  // A bare name passes and a path does not: "COM12" gives "COM12", while "/dev/ttyS0", "C:x" and
  // "sub\x" give empty; an empty path gives empty as well.
  if (path.empty() || path.find_first_of("/\\:") != std::string_view::npos) return {};
  return std::string(path);
}

std::optional<int> ComPortNumber(std::string_view name) {
  // A length of at least 4 guarantees a digit after "COM", so digits[0] below is in range; "com7"
  // passes the case-blind test.
  if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "COM")) return std::nullopt;
  std::string_view digits = name.substr(3);
  // At most three digits keeps number at or below 999, so it cannot overflow; "COM0" and "COM05"
  // fail on the leading zero, "COM1x" fails in the loop, and "COM123" gives 123.
  if (digits.size() > 3 || digits[0] == '0') return std::nullopt;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string DefaultComDevice(int number) { return DefaultComDevice(number, BuiltInDeviceDirectory()); }

std::string BuiltInDeviceDirectory() {
  DeviceDirectory& directory = TheDeviceDirectory();
  std::lock_guard lock(directory.mutex);
  return directory.path;
}

void SetBuiltInDeviceDirectory(std::string path) {
  DeviceDirectory& directory = TheDeviceDirectory();
  std::lock_guard lock(directory.mutex);
  directory.path = std::move(path);
}

std::string DevicePathForPort(std::string_view port_name, const IniContent& port_map) {
  return DevicePathForPort(port_name, port_map, BuiltInDeviceDirectory());
}

std::string DevicePathForPort(std::string_view port_name, const IniContent& port_map,
                              const std::string& device_dir) {
  std::string name = StripDeviceNamespace(port_name);
  std::optional<int> number = ComPortNumber(name);
  // A name that is not COMn is returned as a path with its "\\.\" prefix already removed, e.g.
  // "/dev/ttyUSB3" unchanged.
  if (!number) return name;
  // The key is rebuilt from the number, so "com5" and "\\.\COM5" both look up key "COM5".
  std::string key = "COM" + std::to_string(*number);
  std::string mapped = port_map.ReadString(kPortMapSection, key, "");
  // An entry whose value is empty counts as no entry and falls through to the built-in device.
  if (!mapped.empty()) return mapped;
  // This is empty when the number has no built-in device, e.g. COM40 with the Linux ranges.
  return DefaultComDevice(*number, device_dir);
}

}  // namespace drvvzt
