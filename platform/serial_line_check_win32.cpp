// A serial line by the object manager's device names and the system's list
// of serial ports; see serial_line_check.h. Nothing here opens a device.
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_line_check.h"
#include "platform/serial_port_names.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::WidePath;

bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The device a DOS device name stands for ("\Device\Serial0",
// "\Device\VCP0"); nothing when the name is unknown.
std::optional<std::wstring> DeviceTarget(const std::wstring& name) {
  std::vector<wchar_t> target(1024);
  for (;;) {
    const DWORD length = ::QueryDosDeviceW(name.c_str(), target.data(), static_cast<DWORD>(target.size()));
    if (length > 0) return std::wstring(target.data());  // the first of its targets
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || target.size() >= 65536) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

// The serial ports the system lists: each value of SERIALCOMM names a
// device (the value's name) and its port name (its data). Nothing when the
// list cannot be read.
struct ListedPort {
  std::wstring device;
  std::wstring port;
};

std::optional<std::vector<ListedPort>> ListedSerialPorts() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<ListedPort> ports;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD name_length = 256;
    DWORD data_bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &data_bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_bytes / sizeof(wchar_t)] = L'\0';
    ports.push_back({std::wstring(name, name_length), std::wstring(data)});
  }
  ::RegCloseKey(key);
  return ports;
}

}  // namespace

SerialLineVerdict CheckSerialLine(const std::string& path, const KernelTtyTables&) {
  if (path.empty()) return SerialLineVerdict::kMissing;
  std::wstring wide;
  const std::string device_name = DeviceNamespaceName(path);
  if (device_name.empty()) {
    // A file, a directory: something, but no line.
    if (!WidePath("GetFileAttributesW", path, wide).ok()) return SerialLineVerdict::kMissing;
    return ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES ? SerialLineVerdict::kMissing
                                                                         : SerialLineVerdict::kNotCharacterDevice;
  }
  if (!WidePath("QueryDosDeviceW", device_name, wide).ok()) return SerialLineVerdict::kMissing;
  const std::optional<std::wstring> target = DeviceTarget(wide);
  if (!target) return SerialLineVerdict::kMissing;
  const std::optional<std::vector<ListedPort>> listed = ListedSerialPorts();
  if (!listed) return SerialLineVerdict::kLine;
  for (const ListedPort& port : *listed) {
    if (SameNameNoCase(port.device, *target) || SameNameNoCase(port.port, wide)) return SerialLineVerdict::kLine;
  }
  return SerialLineVerdict::kNotSerial;
}

}  // namespace drvvzt
