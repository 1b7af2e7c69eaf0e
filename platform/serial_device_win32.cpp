// The serial device on the Win32 communications API; see serial_device.h.
//
// The port is opened without sharing and overlapped. Reads never wait for
// bytes that are not there: COMMTIMEOUTS are all zero ("no time-outs": a
// read completes once it has what it asked for), and only what
// ClearCommError counts as queued is ever asked for.
//
// Arrivals: one overlapped read of a single byte is always pending; its
// event is the arrival handle an event loop waits on. It completes when the
// next byte comes, on Windows and under Wine alike. (WaitCommEvent was
// tried: under Wine on a pseudo-terminal it ends at once, without an event
// mask, because the terminal has no modem lines; and the "return at the
// first byte" time-out mode waits out its whole time-out there.) Every call
// that looks at the input first collects what has come into a buffer of our
// own: the pending read's byte, then everything the driver holds. Before a
// new single-byte read is started (ClearArrival), the driver's queue is
// emptied that way, so the read completes only on bytes that are new: the
// handle reports each arrival once, and a partial packet left waiting does
// not keep it signalled.
//
// Writes: one overlapped write at a time, from a buffer of our own; Write
// hands the bytes to it and returns, and refuses (WouldBlock) while the
// previous one is still under way. WaitWritable waits for that write and for
// the transmit queue to drain below the caller's limit.
//
// A vanished device (a USB adapter pulled, a pseudo-terminal's other end
// closed under Wine) fails the pending read, ClearCommError, ReadFile and
// WriteFile with a device error; DeviceGone() knows these.
#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/serial_device.h"
#include "platform/serial_port_names.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::LastError;

// Queue sizes asked of the driver; it may keep its own.
constexpr DWORD kQueueBytes = 4096;
// How long collecting the bytes the driver counts as queued may take: they
// are there, so it takes no time unless the driver misbehaves.
constexpr DWORD kCollectWaitMs = 1000;

// A Win32 call made through the fault table: unless a test has armed a
// failure for its name, the call's own result.
template <typename Call>
BOOL SystemCall(std::string_view name, Call call) {
  int injected = 0;
  if (serial_faults::Take(name, injected)) {
    ::SetLastError(static_cast<DWORD>(injected));
    return FALSE;
  }
  return call();
}

bool IsLineSettingCall(std::string_view call) {
  return call == "GetCommState" || call == "SetCommState" || call == "SetCommTimeouts";
}

std::wstring DeviceNameFor(const std::string& path) {
  // "COM12" opens only as "\\.\COM12" (COM1-COM9 happen to work without).
  const std::string device = DeviceNamespaceName(path);
  const std::string name = device.empty() ? path : std::string(kDeviceNamespacePrefix) + device;
  std::u16string utf16;
  if (!Utf16FromUtf8(name, utf16)) return {};
  return std::wstring(utf16.begin(), utf16.end());
}

BYTE ParityOf(SerialParity parity) {
  switch (parity) {
    case SerialParity::kNone: return NOPARITY;
    case SerialParity::kOdd: return ODDPARITY;
    case SerialParity::kEven: return EVENPARITY;
    case SerialParity::kMark: return MARKPARITY;
    case SerialParity::kSpace: return SPACEPARITY;
  }
  return NOPARITY;
}

BYTE StopBitsOf(SerialStopBits stop_bits) {
  switch (stop_bits) {
    case SerialStopBits::kOne: return ONESTOPBIT;
    case SerialStopBits::kOneAndHalf: return ONE5STOPBITS;
    case SerialStopBits::kTwo: return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

void SetFrame(DCB& dcb, const SerialLineSettings& s) {
  dcb.BaudRate = s.baud;
  dcb.ByteSize = static_cast<BYTE>(std::clamp(s.data_bits, 5, 8));
  dcb.Parity = ParityOf(s.parity);
  dcb.StopBits = StopBitsOf(s.stop_bits);
  dcb.fBinary = TRUE;
  // The parity bit is sent but never checked on input: a received byte with
  // a bad parity bit is still delivered.
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = s.rts_cts ? TRUE : FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = s.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = s.rts_cts ? RTS_CONTROL_HANDSHAKE : (s.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
  dcb.fOutX = s.xon_xoff ? TRUE : FALSE;
  dcb.fInX = s.xon_xoff ? TRUE : FALSE;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
}

// SetCommState succeeds on some drivers that keep a speed or frame they
// cannot do; these are the parts the station's line depends on.
bool FrameTaken(const DCB& wanted, const DCB& got) {
  return wanted.BaudRate == got.BaudRate && wanted.ByteSize == got.ByteSize && wanted.Parity == got.Parity &&
         wanted.StopBits == got.StopBits && wanted.fOutxCtsFlow == got.fOutxCtsFlow;
}

}  // namespace

SerialOpenCause OpenCauseOf(const SysError& error) {
  if (error.ok()) return SerialOpenCause::kNone;
  if (IsLineSettingCall(error.call)) return SerialOpenCause::kLineSettings;
  switch (static_cast<DWORD>(error.error_number)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return SerialOpenCause::kNoDevice;
    // A port another program holds is refused as "access denied": a COM
    // port has no permissions of its own to refuse a user with.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return SerialOpenCause::kBusy;
    case ERROR_PRIVILEGE_NOT_HELD: return SerialOpenCause::kNotPermitted;
    default: return SerialOpenCause::kOther;
  }
}

bool DeviceGone(const SysError& error) {
  switch (static_cast<DWORD>(error.error_number)) {
    case ERROR_NOT_READY:             // Wine: the terminal hung up
    case ERROR_BROKEN_PIPE:           // Wine: a read on a hung-up terminal
    case ERROR_HANDLE_EOF:            // a read that ended with nothing
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:             // as EIO on POSIX: the line failed under its reader
    case ERROR_OPERATION_ABORTED:     // I/O ended by the device's removal
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return true;
    // USB serial drivers answer every call on a handle whose adapter was
    // pulled so; at the open it means a port held by someone else.
    case ERROR_ACCESS_DENIED: return error.call != "CreateFileW";
    default: return false;
  }
}

bool WouldBlock(const SysError& error) { return error.error_number == ERROR_IO_PENDING; }

// --- The device -----------------------------------------------------------

struct SerialDevice::System {
  HANDLE port = INVALID_HANDLE_VALUE;
  std::string path;

  // The single-byte read that announces arrivals; its event is the arrival handle.
  HANDLE arrival = nullptr;
  OVERLAPPED arrival_read{};
  bool read_pending = false;
  std::uint8_t arrival_byte = 0;
  SysError read_failure;  // the device is gone: every later look says so

  // Reads of what the driver holds.
  HANDLE collect_done = nullptr;
  // Bytes taken from the driver and not yet read by the caller, oldest first.
  std::vector<std::uint8_t> received;

  // The write under way.
  HANDLE write_done = nullptr;
  OVERLAPPED write{};
  bool write_pending = false;
  std::vector<std::uint8_t> write_buffer;

  ~System() {
    if (port != INVALID_HANDLE_VALUE) {
      // Overlapped operations must end before their buffers and events go.
      ::CancelIoEx(port, nullptr);
      DWORD ignored = 0;
      if (read_pending) ::GetOverlappedResult(port, &arrival_read, &ignored, TRUE);
      if (write_pending) ::GetOverlappedResult(port, &write, &ignored, TRUE);
      ::CloseHandle(port);
    }
    for (HANDLE event : {arrival, collect_done, write_done}) {
      if (event != nullptr) ::CloseHandle(event);
    }
  }

  SysError Failed(std::string_view call) const { return LastError(call, path); }

  // Takes the pending read's byte if it has come. A failed read means the
  // device is gone; the arrival event stays signalled, so that a loop
  // waiting on it looks once more and meets the failure.
  void ReapArrival() {
    if (!read_pending) return;
    DWORD got = 0;
    if (::GetOverlappedResult(port, &arrival_read, &got, FALSE)) {
      read_pending = false;
      TakeArrivalByte(got);
      return;
    }
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
    read_failure = Failed("ReadFile");
    read_pending = false;
  }

  // A read without time-outs that ends with nothing is the end of the line,
  // as a read of 0 bytes is on POSIX.
  void TakeArrivalByte(DWORD got) {
    if (got == 1) {
      received.push_back(arrival_byte);
    } else {
      read_failure = SysError::Of(ERROR_HANDLE_EOF, "ReadFile", path);
    }
  }

  // Everything that has come so far into `received`. While the single-byte
  // read is still pending nothing has come: bytes the driver counts meanwhile
  // complete that read, whose event brings the caller back.
  SysError Collect() {
    ReapArrival();
    if (!read_failure.ok()) return read_failure;
    if (read_pending) return {};
    COMSTAT status{};
    DWORD errors = 0;
    if (!SystemCall("ClearCommError", [&] { return ::ClearCommError(port, &errors, &status); })) {
      return Failed("ClearCommError");
    }
    if (status.cbInQue == 0) return {};
    const std::size_t start = received.size();
    received.resize(start + status.cbInQue);
    OVERLAPPED read{};
    read.hEvent = collect_done;
    DWORD got = 0;
    SysError failure;
    const BOOL done = SystemCall("ReadFile", [&] {
      return ::ReadFile(port, received.data() + start, status.cbInQue, nullptr, &read);
    });
    if (!done && ::GetLastError() != ERROR_IO_PENDING) {
      failure = Failed("ReadFile");
    } else {
      if (!done && ::WaitForSingleObject(collect_done, kCollectWaitMs) != WAIT_OBJECT_0) ::CancelIoEx(port, &read);
      // Whatever came before a cancel is kept.
      if (!::GetOverlappedResult(port, &read, &got, TRUE) && ::GetLastError() != ERROR_OPERATION_ABORTED) {
        failure = Failed("ReadFile");
      }
    }
    received.resize(start + got);
    return failure;
  }

  // Starts the single-byte read, after taking what the driver holds, so that
  // it waits for bytes that are new. A read that completes at once took a
  // byte that came just now: it is kept and the next one started.
  void ArmArrival() {
    if (read_pending || !read_failure.ok()) return;
    if (!Collect().ok()) return;  // seen again at the next look at the device
    ::ResetEvent(arrival);
    for (;;) {
      arrival_read = OVERLAPPED{};
      arrival_read.hEvent = arrival;
      DWORD got = 0;
      const BOOL done =
          SystemCall("ReadFile", [&] { return ::ReadFile(port, &arrival_byte, 1, nullptr, &arrival_read); });
      if (done && ::GetOverlappedResult(port, &arrival_read, &got, FALSE)) {
        TakeArrivalByte(got);
        if (read_failure.ok()) continue;
        ::SetEvent(arrival);  // a loop waiting on it comes to see the end
        return;
      }
      if (!done && ::GetLastError() == ERROR_IO_PENDING) {
        read_pending = true;
        return;
      }
      read_failure = Failed("ReadFile");
      ::SetEvent(arrival);  // a loop waiting on it comes to see the failure
      return;
    }
  }

  // Ends the write under way if it is done; WouldBlock() while it is not.
  SysError ReapWrite() {
    if (!write_pending) return {};
    DWORD sent = 0;
    if (::GetOverlappedResult(port, &write, &sent, FALSE)) {
      write_pending = false;
      return {};
    }
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return SysError::Of(ERROR_IO_PENDING, "WriteFile", path);
    write_pending = false;
    return Failed("WriteFile");
  }
};

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::IsOpen() const { return system_ != nullptr; }

SysError SerialDevice::Fail(std::string_view call) const { return LastError(call, path_); }

SysError SerialDevice::NotOpen(std::string_view call) const {
  return SysError::Of(ERROR_INVALID_HANDLE, call, path_);
}

SysError SerialDevice::Open(const std::string& path) {
  if (IsOpen()) return SysError::Of(ERROR_BUSY, "CreateFileW", path);
  const std::wstring name = DeviceNameFor(path);
  if (path.empty()) return SysError::Of(ERROR_FILE_NOT_FOUND, "CreateFileW", path);
  if (name.empty()) return SysError::Of(ERROR_NO_UNICODE_TRANSLATION, "CreateFileW", path);
  auto system = std::make_unique<System>();
  system->path = path;
  int injected = 0;
  if (serial_faults::Take("CreateFileW", injected)) {
    return SysError::Of(injected, "CreateFileW", path);
  }
  system->port = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
  if (system->port == INVALID_HANDLE_VALUE) return LastError("CreateFileW", path);
  // A plain file or another device opens as well; only a communications
  // device takes its queue sizes.
  if (!SystemCall("SetupComm", [&] { return ::SetupComm(system->port, kQueueBytes, kQueueBytes); })) {
    return system->Failed("SetupComm");
  }
  COMMTIMEOUTS no_timeouts{};
  if (!SystemCall("SetCommTimeouts", [&] { return ::SetCommTimeouts(system->port, &no_timeouts); })) {
    return system->Failed("SetCommTimeouts");
  }
  for (HANDLE* event : {&system->arrival, &system->collect_done, &system->write_done}) {
    *event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (*event == nullptr) return system->Failed("CreateEventW");
  }
  system_ = std::move(system);
  path_ = path;
  system_->ArmArrival();
  return {};
}

WaitHandle SerialDevice::ArrivalHandle() const {
  return IsOpen() ? reinterpret_cast<WaitHandle>(system_->arrival) : kNoWaitHandle;
}

void SerialDevice::ClearArrival() {
  if (!IsOpen()) return;
  system_->ReapArrival();
  system_->ArmArrival();
}

void SerialDevice::Close() {
  system_.reset();
  path_.clear();
}

SysError SerialDevice::ApplyLineSettings(const SerialLineSettings& settings) {
  if (!IsOpen()) return NotOpen("SetCommState");
  const HANDLE port = system_->port;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!SystemCall("GetCommState", [&] { return ::GetCommState(port, &dcb); })) return Fail("GetCommState");
  SetFrame(dcb, settings);
  if (!SystemCall("SetCommState", [&] { return ::SetCommState(port, &dcb); })) return Fail("SetCommState");
  DCB taken{};
  taken.DCBlength = sizeof taken;
  if (!SystemCall("GetCommState", [&] { return ::GetCommState(port, &taken); })) return Fail("GetCommState");
  if (!FrameTaken(dcb, taken)) return SysError::Of(ERROR_INVALID_PARAMETER, "SetCommState", path_);
  baud_ = settings.baud;
  return {};
}

SysError SerialDevice::FlushBoth() {
  if (!IsOpen()) return NotOpen("PurgeComm");
  // Without the ABORT flags: the pending arrival read stays, and only the
  // bytes go.
  if (!SystemCall("PurgeComm", [&] { return ::PurgeComm(system_->port, PURGE_RXCLEAR | PURGE_TXCLEAR); })) {
    return Fail("PurgeComm");
  }
  system_->ReapArrival();
  system_->received.clear();
  return {};
}

SysError SerialDevice::SetDtr(bool on) {
  if (!IsOpen()) return NotOpen("EscapeCommFunction");
  if (!SystemCall("EscapeCommFunction", [&] { return ::EscapeCommFunction(system_->port, on ? SETDTR : CLRDTR); })) {
    return Fail("EscapeCommFunction");
  }
  return {};
}

SysError SerialDevice::InputQueued(std::uint32_t& count) const {
  count = 0;
  if (!IsOpen()) return NotOpen("ClearCommError");
  if (SysError error = system_->Collect(); !error.ok()) return error;
  count = static_cast<std::uint32_t>(system_->received.size());
  return {};
}

SysError SerialDevice::OutputQueued(std::uint32_t& count) const {
  count = 0;
  if (!IsOpen()) return NotOpen("ClearCommError");
  COMSTAT status{};
  DWORD errors = 0;
  if (!SystemCall("ClearCommError", [&] { return ::ClearCommError(system_->port, &errors, &status); })) {
    return Fail("ClearCommError");
  }
  // The driver may count the write under way or not; it is queued either way.
  std::uint32_t pending = 0;
  if (SysError reaped = system_->ReapWrite(); WouldBlock(reaped)) {
    pending = static_cast<std::uint32_t>(system_->write_buffer.size());
  } else if (!reaped.ok()) {
    return reaped;
  }
  count = std::max<std::uint32_t>(status.cbOutQue, pending);
  return {};
}

SysError SerialDevice::Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (!IsOpen()) return NotOpen("ReadFile");
  if (size == 0) return {};
  if (SysError error = system_->Collect(); !error.ok()) return error;
  std::vector<std::uint8_t>& received = system_->received;
  got = std::min(size, received.size());
  std::copy_n(received.begin(), got, buffer);
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(got));
  return {};
}

SysError SerialDevice::Write(const std::uint8_t* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (!IsOpen()) return NotOpen("WriteFile");
  if (size == 0) return {};
  System& system = *system_;
  if (SysError error = system.ReapWrite(); !error.ok()) return error;
  system.write_buffer.assign(data, data + std::min<std::size_t>(size, kQueueBytes));
  system.write = OVERLAPPED{};
  system.write.hEvent = system.write_done;
  const auto count = static_cast<DWORD>(system.write_buffer.size());
  const BOOL done = SystemCall("WriteFile", [&] {
    return ::WriteFile(system.port, system.write_buffer.data(), count, nullptr, &system.write);
  });
  if (!done && ::GetLastError() != ERROR_IO_PENDING) return Fail("WriteFile");
  // The bytes are the driver's now, sent or on their way; a write that ended
  // at once with a failure took none.
  system.write_pending = true;
  if (SysError error = system.ReapWrite(); !error.ok() && !WouldBlock(error)) return error;
  written = count;
  return {};
}

SysError SerialDevice::WaitWritable(std::uint32_t queued_at_most, int timeout_ms) {
  if (!IsOpen()) return NotOpen("WriteFile");
  System& system = *system_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  const auto left_ms = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::max<decltype(left)>(left, 0));
  };
  for (;;) {
    if (system.write_pending) {
      ::WaitForSingleObject(system.write_done, left_ms());
      if (SysError error = system.ReapWrite(); !error.ok()) return error;  // WouldBlock: the time is up
    }
    // A vanished device fails the count.
    std::uint32_t queued = 0;
    if (SysError error = OutputQueued(queued); !error.ok()) return error;
    if (queued <= queued_at_most) return {};
    const DWORD left = left_ms();
    if (left == 0) return SysError::Of(ERROR_IO_PENDING, "WriteFile", path_);
    // A queue fuller than the caller's limit drains at the line's speed.
    ::Sleep(std::min<DWORD>(left, static_cast<DWORD>(WireTimeMs(queued - queued_at_most))));
  }
}

SysError SerialDevice::GetModemLines(ModemLines& lines) const {
  lines = {};
  if (!IsOpen()) return NotOpen("GetCommModemStatus");
  DWORD bits = 0;
  if (!SystemCall("GetCommModemStatus", [&] { return ::GetCommModemStatus(system_->port, &bits); })) {
    return Fail("GetCommModemStatus");
  }
  lines.cts = (bits & MS_CTS_ON) != 0;
  lines.dsr = (bits & MS_DSR_ON) != 0;
  lines.ring = (bits & MS_RING_ON) != 0;
  lines.dcd = (bits & MS_RLSD_ON) != 0;
  return {};
}

SysError SerialDevice::CheckHangUp() const {
  if (!IsOpen()) return NotOpen("ClearCommError");
  system_->ReapArrival();
  if (!system_->read_failure.ok()) return system_->read_failure;
  COMSTAT status{};
  DWORD errors = 0;
  if (!SystemCall("ClearCommError", [&] { return ::ClearCommError(system_->port, &errors, &status); })) {
    return Fail("ClearCommError");
  }
  return {};
}

}  // namespace drvvzt
