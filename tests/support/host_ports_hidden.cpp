// Linked into every test program (and into nothing else): the built-in
// devices of COM1..COM32 are looked for where there are none, so that a test
// that starts the driver without mapping every port in [ComPorts] never
// reaches, not even by a stat, a serial port of the machine it runs on. Tests
// map the ports they use to pseudo-terminals of their own.
#include "platform/serial_port_names.h"

namespace {

[[maybe_unused]] const bool kHostPortsHidden = [] {
  drvvzt::SetBuiltInDeviceDirectory("/nonexistent/drvvzt-tests-have-no-serial-ports");
  return true;
}();

}  // namespace
