// The serial ports a test gives the driver: a [ComPorts] section that maps
// every COM1..COM32, and pseudo-terminals standing in for the ports in use.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/support/pty_pair.h"

namespace drvvzt::testing {

// [ComPorts] with the given COMn at their devices and every other COM1..COM32
// at a path where there is no device, so that a driver started on it, in
// this process or as a program of its own, never reaches a port of the host.
inline std::string PortMapSection(const std::map<int, std::string>& devices) {
  std::string text = "[ComPorts]\n";
  for (int number = 1; number <= 32; ++number) {
    const auto found = devices.find(number);
    const std::string device = found != devices.end() ? found->second : "/nonexistent/tty" + std::to_string(number);
    text += "COM" + std::to_string(number) + "=" + device + "\n";
  }
  return text;
}

// Pseudo-terminals standing in for the ports a scan lists.
class PortBench {
public:
  explicit PortBench(std::set<int> ports) {
    for (int number : ports) ptys_[number] = std::make_unique<PtyPair>();
  }
  bool ok() const {
    for (const auto& [number, pty] : ptys_) {
      if (!pty->ok()) return false;
    }
    return true;
  }
  std::string Path(int number) const { return ptys_.at(number)->slave_path(); }
  PtyPair& Pty(int number) { return *ptys_.at(number); }
  std::string Section() const {
    std::map<int, std::string> devices;
    for (const auto& [number, pty] : ptys_) devices[number] = pty->slave_path();
    return PortMapSection(devices);
  }

private:
  std::map<int, std::unique_ptr<PtyPair>> ptys_;
};

}  // namespace drvvzt::testing
