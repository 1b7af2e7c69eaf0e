// The real ports of a program; see driver_ports.h.
#include "core/driver_ports.h"

#include <utility>

#include "platform/serial_port_names.h"
#include "server/server_link.h"

namespace drvvzt {

// Every member is filled, as the header requires; only the address of loop is kept, so loop must
// outlive any driver built from these ports.
DriverPorts SystemPorts(std::string work_dir, EventLoop& loop) {
  DriverPorts ports;
  ports.work_dir = std::move(work_dir);
  ports.loop = &loop;
  ports.fs = &SystemFileSystem();
  ports.tick = &SystemTick();
  ports.clock = &SystemDateTime();
  ports.wall_clock = SystemWallClockNs;
  // Each call of the factory yields a fresh SerialDevice.
  ports.serial_line = [] { return std::make_unique<SerialDevice>(); };
  ports.transport = [](TickClock& tick) { return MakeServerTransport(tick); };
  ports.tty_tables = KernelTtyTables{};
  ports.device_dir = BuiltInDeviceDirectory();
  return ports;
}

}  // namespace drvvzt
