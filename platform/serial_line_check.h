// Whether a path names a serial line, told without opening it.
//
// Opening a tty is not harmless: another program's line (a UPS monitor, a
// modem) opened without an exclusive lock opens again, its speed and frame
// are shared by every opener, and even a bare open of an unused line raises
// DTR and RTS, which its close drops again (HUPCL) - some devices reset on
// that. So the device is only looked at.
//
// On Linux (serial_line_check_posix.cpp), stat() (links followed, as the
// /dev/serial/by-id/ names are) must find a character device, and the
// kernel's own tables say what it is:
//
//   - /proc/tty/drivers gives each tty driver's device numbers and kind;
//     "serial" (on-board ports, USB adapters, CDC-ACM) and "pty:slave" (a
//     pseudo-terminal plays a line) count, consoles and the like do not;
//   - a port of a serial-core driver (8250 and its kin, ttyS*) exists for
//     every possible port, with type 0 in /sys/dev/char/MAJOR:MINOR/type when
//     no UART is behind it; drivers without that attribute (USB, ACM,
//     pseudo-terminals) have their hardware whenever the device exists.
//
// Where /proc/tty/drivers cannot be read, a character device counts as a
// line: better a port too many in the list (its start then says why it will
// not open) than a list that is always empty.
//
// On Windows (serial_line_check_win32.cpp), a device name ("\\.\COM5", or a
// bare "COM5") must be known to the object manager (QueryDosDeviceW), and
// its device must be one of the serial ports the system lists in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which holds every present port,
// on-board or USB; where that list cannot be read, any device counts. A path
// of the file system names no line.
//
// Thread-safe: it reads files and keeps nothing.
#pragma once

#include <string>

namespace drvvzt {

enum class SerialLineVerdict {
  kLine,                 // a serial line, or a pseudo-terminal's slave end
  kMissing,              // nothing there (a dangling link included), or no access to it
  kNotCharacterDevice,   // a file, a directory, a block device
  kNotSerial,            // a character device of another kind: a console, a pty master, /dev/null, NUL
  kNoHardware,           // a serial port without its UART
};

// Where the Linux kernel's tables are read: the system's own, or copies a
// test made (root directories that stand for /proc and /sys). Windows has no
// such tables and does not look at them.
struct KernelTtyTables {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

SerialLineVerdict CheckSerialLine(const std::string& path, const KernelTtyTables& tables = {});
inline bool IsSerialLine(const std::string& path, const KernelTtyTables& tables = {}) {
  return CheckSerialLine(path, tables) == SerialLineVerdict::kLine;
}

}  // namespace drvvzt
