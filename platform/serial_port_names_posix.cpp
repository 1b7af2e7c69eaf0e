// The built-in serial devices of Linux: COM1-COM8 on-board ports, COM9-COM24
// USB adapters, COM25-COM32 CDC-ACM devices; see serial_port_names.h.
#include "platform/serial_port_names.h"

namespace drvvzt {
namespace {

struct DeviceRange {
  int first_com;
  int last_com;
  const char* device_stem;
};

constexpr DeviceRange kDefaultRanges[] = {
    {1, 8, "ttyS"},
    {9, 24, "ttyUSB"},
    {25, 32, "ttyACM"},
};

}  // namespace

const char* const kSystemDeviceDirectory = "/dev";

std::string DefaultComDevice(int number, const std::string& device_dir) {
  for (const DeviceRange& range : kDefaultRanges) {
    if (number >= range.first_com && number <= range.last_com)
      return device_dir + "/" + range.device_stem + std::to_string(number - range.first_com);
  }
  return {};
}

}  // namespace drvvzt
