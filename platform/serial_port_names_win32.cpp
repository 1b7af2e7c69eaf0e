// The built-in serial devices of Windows: COMn is the device "\\.\COMn" in the
// device namespace, for every n the system can number a port with; see
// serial_port_names.h.
#include "platform/serial_port_names.h"

namespace drvvzt {
namespace {

constexpr int kHighestComNumber = 256;

}  // namespace

const char* const kSystemDeviceDirectory = "\\\\.";

std::string DefaultComDevice(int number, const std::string& device_dir) {
  if (number < 1 || number > kHighestComNumber) return {};
  return device_dir + "\\COM" + std::to_string(number);
}

}  // namespace drvvzt
