// A serial device: exclusive open, line settings, queue counts, non-blocking
// reads, writes with a bounded wait, modem lines, hang-up. On termios
// (serial_device_posix.cpp) and on the Win32 communications API
// (serial_device_win32.cpp); what each does underneath is described there.
//
// Every call reports its failure as a SysError naming the system call, the
// device path and the system's error, taken at the moment of the failure; an
// ok() SysError means success. Calls on a closed device fail (EBADF,
// ERROR_INVALID_HANDLE).
//
// One SerialDevice is one open device, used from one thread at a time; no
// call here is thread-safe against another call on the same object. Nothing
// blocks for longer than the wait a call is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sys_error.h"
#include "platform/wait_handle.h"

namespace drvvzt {

enum class SerialParity { kNone, kOdd, kEven, kMark, kSpace };
enum class SerialStopBits { kOne, kOneAndHalf, kTwo };

struct SerialLineSettings {
  std::uint32_t baud = 9600;
  int data_bits = 8;  // 5..8
  SerialParity parity = SerialParity::kNone;
  SerialStopBits stop_bits = SerialStopBits::kOne;
  bool rts_cts = false;   // hardware flow control
  bool xon_xoff = false;  // software flow control, both directions
  bool dtr = true;        // DTR level while open
  bool rts = false;       // RTS level while open (when rts_cts is off)
};

struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool dcd = false;  // receive-line signal detect
};

// Why a port could not be opened (or set up), as the operator has to act on it.
enum class SerialOpenCause {
  kNone,          // it did open
  kNoDevice,      // nothing at that path: unplugged, not yet enumerated, wrong name
  kPermission,    // the file's permissions refuse the user: not in the group dialout
  kNotPermitted,  // refused whatever the permissions: a device policy or a security module
  kBusy,          // another program (or this one) holds it
  kLineSettings,  // opened, but the device refused the line settings
  kOther,
};

// By the failed call and the system's error, as each system reports it.
SerialOpenCause OpenCauseOf(const SysError& error);
// Short English text of a cause, for standard error and the journal.
const char* OpenCauseText(SerialOpenCause cause);
// "permission denied, add the user to group dialout (open /dev/ttyUSB0:
// Permission denied)": the cause and the failed call in one line.
std::string OpenFailureMessage(const SysError& error);

// The device has gone away underneath an open device (unplugged adapter,
// hung-up line): it will not come back on this handle.
bool DeviceGone(const SysError& error);
// Nothing could be done within the wait; trying later may work.
bool WouldBlock(const SysError& error);

// What the serial component needs of a line. SerialDevice is the system's
// line; tests put a scripted one in its place to play states a real device
// cannot be brought into on demand (a transmit queue fuller than asked for, a
// line that never drains). The contract of each call is SerialDevice's below.
class SerialLine {
public:
  virtual ~SerialLine() = default;
  virtual SysError Open(const std::string& path) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual SysError ApplyLineSettings(const SerialLineSettings& settings) = 0;
  virtual SysError FlushBoth() = 0;
  virtual SysError SetDtr(bool on) = 0;
  virtual SysError InputQueued(std::uint32_t& count) const = 0;
  virtual SysError OutputQueued(std::uint32_t& count) const = 0;
  virtual SysError Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) = 0;
  virtual SysError Write(const std::uint8_t* data, std::size_t size, std::size_t& written) = 0;
  virtual SysError WaitWritable(std::uint32_t queued_at_most, int timeout_ms) = 0;
  virtual SysError GetModemLines(ModemLines& lines) const = 0;
  virtual SysError CheckHangUp() const = 0;
  virtual WaitHandle ArrivalHandle() const = 0;
  virtual void ClearArrival() = 0;
};

class SerialDevice final : public SerialLine {
public:
  SerialDevice();
  ~SerialDevice() override;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens path for exclusive use: a second open, in this very process too,
  // fails as busy. POSIX: TIOCEXCL plus a non-blocking exclusive flock; the
  // descriptor is non-blocking and does not become the controlling
  // terminal. Windows: CreateFileW without sharing, overlapped; a bare
  // "COMn" is taken as "\\.\COMn".
  SysError Open(const std::string& path) override;
  // Releases the device; nothing when closed.
  void Close() override;
  bool IsOpen() const override;
  const std::string& Path() const { return path_; }

  // Raw mode with the given frame, receiver on, modem-status lines ignored
  // for opening; read back afterwards, so settings the driver silently
  // dropped fail as well (EINVAL from "tcsetattr", ERROR_INVALID_PARAMETER
  // from "SetCommState"). DTR and RTS follow the settings; a device without
  // modem lines (a pseudo-terminal) refusing them is no failure.
  SysError ApplyLineSettings(const SerialLineSettings& settings) override;
  // Drops everything queued in both directions.
  SysError FlushBoth() override;
  // Drives DTR; fails on a device without modem lines.
  SysError SetDtr(bool on) override;

  SysError InputQueued(std::uint32_t& count) const override;
  SysError OutputQueued(std::uint32_t& count) const override;
  // Reads at most size bytes of what is queued, never waiting; got is 0 when
  // nothing was there.
  SysError Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) override;
  // Writes at most size bytes, as many as the device takes now, never
  // waiting; WouldBlock() when it takes none.
  SysError Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override;
  // Sleeps until the device takes bytes again and holds at most
  // queued_at_most in its transmit queue, for at most timeout_ms;
  // WouldBlock() when that did not come in time. A queue fuller than that
  // drains at the line's speed, so the wait sleeps for the time the excess
  // takes on the wire, and looks again; it never spins. A vanished device
  // ends it at once (DeviceGone(), as CheckHangUp).
  SysError WaitWritable(std::uint32_t queued_at_most, int timeout_ms) override;
  SysError GetModemLines(ModemLines& lines) const override;
  // Fails (DeviceGone()) when the device reports a hang-up or an error: an
  // unplugged USB adapter, a pseudo-terminal whose other end was closed. Reads
  // of a hung-up line may simply return nothing, so this is the way to tell.
  SysError CheckHangUp() const override;

  // Something an event loop can wait on that reports new bytes on the device,
  // for a loop that wants to poll at once instead of at its next timer tick.
  // Edge-triggered: it reports each arrival once, not for as long as bytes wait,
  // so a partial packet left queued does not keep it signalled. A hang-up also
  // signals it once. kNoWaitHandle when closed (or when the system could not
  // provide one: polling then runs on its timer).
  WaitHandle ArrivalHandle() const override;
  // Takes the pending arrival notice; the handle stays quiet until new bytes come.
  void ClearArrival() override;

private:
  // The open device as this system holds it; null while closed.
  struct System;

  SysError Fail(std::string_view call) const;
  SysError NotOpen(std::string_view call) const;
  // Milliseconds count characters take on the line at the speed set last.
  int WireTimeMs(std::uint32_t count) const;

  std::unique_ptr<System> system_;
  std::uint32_t baud_ = 9600;  // as set by the last ApplyLineSettings
  std::string path_;
};

// Fault injection for tests. Every system call of this layer goes through one
// table entry named as in SysError::call (POSIX: "open", "flock",
// "ioctl(TIOCEXCL)", "tcgetattr", "tcsetattr", "tcflush", "ioctl(FIONREAD)",
// "ioctl(TIOCOUTQ)", "read", "write", "poll"; Windows: "CreateFileW",
// "SetupComm", "GetCommState", "SetCommState", "SetCommTimeouts",
// "PurgeComm", "ClearCommError", "ReadFile", "WriteFile",
// "EscapeCommFunction", "GetCommModemStatus"), so a test can make a call fail
// with a chosen system error - a permission error cannot be had for real
// when the tests run as root. Thread-safe; meant for tests only.
namespace serial_faults {
// The call named `call` fails with error_number (the system's own) `times`
// times, after `after` calls that still reach the system.
void Fail(std::string_view call, int error_number, int after = 0, int times = 1);
// Drops every pending failure.
void Clear();
// For the system layers: whether this call of `call` is to fail, and with
// which error. One relaxed atomic load while nothing is armed.
bool Take(std::string_view call, int& error_number);
}  // namespace serial_faults

}  // namespace drvvzt
