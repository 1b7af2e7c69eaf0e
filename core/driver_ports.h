// What a driver is built from: everything it takes from the world outside,
// as one value. A program gets the real ones from SystemPorts(); a test hands
// in fakes for any of them (a station in memory, a scripted server, a disk in
// memory, hand-driven clocks and event loop), and the driver runs unchanged.
//
// Every member must be given, and the pointers must stay valid for the life
// of the driver built from them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/ini_snapshot.h"
#include "platform/serial_device.h"
#include "platform/serial_line_check.h"
#include "platform/transport.h"

namespace drvvzt {

// The line the serial component opens and closes by path (one object for the
// life of the driver).
using SerialLineFactory = std::function<std::unique_ptr<SerialLine>()>;
// The connection to the message server; the link times it on the tick given.
using TransportFactory = std::function<std::unique_ptr<Transport>(TickClock& tick)>;

struct DriverPorts {
  // The working directory: drvvzt.ini, drvvzt.status, drvvzt.log, error.txt,
  // the spool (PathForSoob relative to it) and rescue/.
  std::string work_dir;
  // The driver's thread: the serial poll's timer, the tick's timer, and the
  // calls other threads hand over.
  EventLoop* loop = nullptr;
  // The spool and rescue files, error.txt, drvvzt.status and drvvzt.log.
  // drvvzt.ini is read and written on the system's own file system, by path.
  FileSystem* fs = nullptr;
  // Every interval (the tick, the watchdog, the link's timing).
  TickClock* tick = nullptr;
  // Event times, spool file names, the operator's log.
  DateTimeClock* clock = nullptr;
  // drvvzt.ini's changes settle by it; drvvzt.status's times.
  WallClockNs wall_clock;
  SerialLineFactory serial_line;
  TransportFactory transport;
  // What the port scan looks at: the kernel's tty tables, and the directory
  // of the built-in devices of COM1..COM32.
  KernelTtyTables tty_tables;
  std::string device_dir;
};

// The real ports of a program running in work_dir on loop.
DriverPorts SystemPorts(std::string work_dir, EventLoop& loop);

}  // namespace drvvzt
