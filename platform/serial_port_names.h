// From a port name as the driver stores it ("\\.\COM5") to a device path on
// this system. COMn is looked up in the optional section [ComPorts] of the
// profile (key COMn, value a device path); without an entry COMn is its
// built-in device: on Linux COM1-COM8 are /dev/ttyS0-7, COM9-COM24
// /dev/ttyUSB0-15 and COM25-COM32 /dev/ttyACM0-7; on Windows COMn is the
// device "\\.\COMn" itself, and an entry names another device
// ("\\.\COM12", a USB adapter's own name). A name that is not COMn is taken
// as a device path as it stands.
//
// The profile is a reading already made: the driver takes it from its
// snapshot of drvvzt.ini (ini_snapshot.h), so a file caught half-written
// never maps a port. All functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace drvvzt {

inline constexpr std::string_view kDeviceNamespacePrefix = "\\\\.\\";
inline constexpr const char* kPortMapSection = "ComPorts";

// name without a leading "\\.\".
std::string StripDeviceNamespace(std::string_view name);
// The name in Windows' device namespace that a path stands for: what follows
// "\\.\", or a bare name without a path separator or drive ("COM12");
// empty for a path of the file system ("C:/x", "/dev/ttyS0", "sub\x").
std::string DeviceNamespaceName(std::string_view path);
// n for "COMn" (any letter case, n from 1 without leading zeros).
std::optional<int> ComPortNumber(std::string_view name);
// The built-in device for COMn (in BuiltInDeviceDirectory(), or in
// device_dir); empty when n has none.
std::string DefaultComDevice(int number);
std::string DefaultComDevice(int number, const std::string& device_dir);

// Where the system's built-in devices are: "/dev" ("\\." on Windows).
extern const char* const kSystemDeviceDirectory;
// The directory of the built-in devices, kSystemDeviceDirectory unless set.
// Test programs point it at a directory that does not exist, so that a port a
// test does not map to a device of its own never reaches a serial port of the
// machine the tests run on (tests/support/host_ports_hidden.cpp).
std::string BuiltInDeviceDirectory();
void SetBuiltInDeviceDirectory(std::string directory);
// The device path for a port name, "\\.\" prefix or not; empty when a COMn
// has neither an entry in port_map nor a built-in device.
// The second form looks for the built-in devices in device_dir.
std::string DevicePathForPort(std::string_view port_name, const IniContent& port_map);
std::string DevicePathForPort(std::string_view port_name, const IniContent& port_map,
                              const std::string& device_dir);

}  // namespace drvvzt
