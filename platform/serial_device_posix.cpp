// The serial device on termios: a non-blocking descriptor, made exclusive by
// TIOCEXCL and flock; arrivals announced through an edge-triggered epoll
// descriptor; a hang-up seen by poll(). See serial_device.h.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/retry_eintr.h"

namespace drvvzt {
namespace {

using platform_detail::RetryEintr;

// Runs call (retrying EINTR) unless a failure is armed for name; then it
// returns -1 with errno set as the system would.
template <typename Call>
auto SystemCall(std::string_view name, Call call) -> decltype(call()) {
  int injected = 0;
  if (serial_faults::Take(name, injected)) {
    errno = injected;
    return -1;
  }
  return RetryEintr(call);
}

SysError FailOn(std::string_view call, const std::string& path) {
  const int saved = errno;
  return SysError::Of(saved, call, path);
}

// --- Line settings --------------------------------------------------------

bool SpeedFor(std::uint32_t baud, speed_t& speed) {
  struct Entry { std::uint32_t bits; speed_t code; };
  static constexpr Entry kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},
      {150, B150},       {200, B200},       {300, B300},       {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000},
  };
  for (const Entry& entry : kSpeeds) {
    if (entry.bits == baud) {
      speed = entry.code;
      return true;
    }
  }
  return false;
}

tcflag_t CharacterSize(int data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

void SetFrame(termios& tio, const SerialLineSettings& s) {
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CharacterSize(s.data_bits) | CREAD | CLOCAL;
  switch (s.parity) {
    case SerialParity::kNone: break;
    case SerialParity::kOdd: tio.c_cflag |= PARENB | PARODD; break;
    case SerialParity::kEven: tio.c_cflag |= PARENB; break;
    case SerialParity::kMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::kSpace: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  // The parity bit is sent but never checked on input: a received byte with
  // a bad parity bit is still delivered.
  tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  tio.c_iflag |= IGNBRK;
  // 1.5 stop bits has no termios setting; two is the nearest.
  if (s.stop_bits != SerialStopBits::kOne) tio.c_cflag |= CSTOPB;
  if (s.rts_cts) tio.c_cflag |= CRTSCTS;
  if (s.xon_xoff) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VSTART] = 0x11;
  tio.c_cc[VSTOP] = 0x13;
  // A read returns at once with what is queued.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

// tcsetattr succeeds when any part of the request was taken; a driver that
// cannot do a frame or speed keeps its old one and says nothing. These are the
// parts the station's line depends on.
bool FrameTaken(const termios& wanted, const termios& got) {
  constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  return (wanted.c_cflag & kFrameBits) == (got.c_cflag & kFrameBits) &&
         cfgetispeed(&wanted) == cfgetispeed(&got) &&
         cfgetospeed(&wanted) == cfgetospeed(&got);
}

// Modem-control calls fail on a device without modem lines; that is not a
// failed line setting.
void DriveModemLine(int fd, int line, bool on) {
  int bits = line;
  RetryEintr([&] { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits); });
}

// --- Open failure causes --------------------------------------------------

bool IsLineSettingCall(std::string_view call) {
  return call == "tcgetattr" || call == "tcsetattr" || call == "cfsetspeed";
}

}  // namespace

SerialOpenCause OpenCauseOf(const SysError& error) {
  if (error.ok()) return SerialOpenCause::kNone;
  if (IsLineSettingCall(error.call)) return SerialOpenCause::kLineSettings;
  switch (error.error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return SerialOpenCause::kNoDevice;
    // EACCES is the file's mode; EPERM comes from a layer above it (a
    // service's DevicePolicy=/DeviceAllow=, AppArmor, SELinux), which the
    // group dialout does not get past.
    case EACCES: return SerialOpenCause::kPermission;
    case EPERM: return SerialOpenCause::kNotPermitted;
    case EBUSY:
    case EWOULDBLOCK: return SerialOpenCause::kBusy;
    default: return SerialOpenCause::kOther;
  }
}

bool DeviceGone(const SysError& error) {
  return error.error_number == EIO || error.error_number == ENXIO ||
         error.error_number == ENODEV;
}

bool WouldBlock(const SysError& error) {
  return error.error_number == EAGAIN || error.error_number == EWOULDBLOCK;
}

// --- The device -----------------------------------------------------------

struct SerialDevice::System {
  int fd = -1;
  int arrival_fd = -1;  // -1: none could be made

  ~System() {
    if (arrival_fd >= 0) ::close(arrival_fd);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);  // also releases the flock
  }

  void OpenArrivalWatch() {
    arrival_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (arrival_fd < 0) return;
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLET;
    interest.data.fd = fd;
    if (::epoll_ctl(arrival_fd, EPOLL_CTL_ADD, fd, &interest) < 0) {
      ::close(arrival_fd);
      arrival_fd = -1;
    }
  }
};

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::IsOpen() const { return system_ != nullptr; }

SysError SerialDevice::Fail(std::string_view call) const { return FailOn(call, path_); }

SysError SerialDevice::NotOpen(std::string_view call) const {
  return SysError::Of(EBADF, call, path_);
}

SysError SerialDevice::Open(const std::string& path) {
  if (IsOpen()) return SysError::Of(EBUSY, "open", path);
  if (path.empty()) return SysError::Of(ENOENT, "open", path);
  int fd = SystemCall("open", [&] {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  });
  if (fd < 0) return FailOn("open", path);
  SysError error;
  termios probe{};
  if (::tcgetattr(fd, &probe) < 0) {
    error = FailOn("isatty", path);  // ENOTTY: a plain file or another device
  } else if (SystemCall("flock", [&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    error = FailOn("flock", path);
  } else if (SystemCall("ioctl(TIOCEXCL)", [&] { return ::ioctl(fd, TIOCEXCL); }) < 0) {
    error = FailOn("ioctl(TIOCEXCL)", path);
  }
  if (!error.ok()) {
    ::close(fd);
    return error;
  }
  system_ = std::make_unique<System>();
  system_->fd = fd;
  path_ = path;
  system_->OpenArrivalWatch();
  return {};
}

WaitHandle SerialDevice::ArrivalHandle() const {
  return IsOpen() && system_->arrival_fd >= 0 ? system_->arrival_fd : kNoWaitHandle;
}

void SerialDevice::ClearArrival() {
  if (!IsOpen() || system_->arrival_fd < 0) return;
  epoll_event events[4];
  while (RetryEintr([&] { return ::epoll_wait(system_->arrival_fd, events, 4, 0); }) > 0) {
  }
}

void SerialDevice::Close() {
  system_.reset();
  path_.clear();
}

SysError SerialDevice::ApplyLineSettings(const SerialLineSettings& settings) {
  if (!IsOpen()) return NotOpen("tcsetattr");
  speed_t speed;
  if (!SpeedFor(settings.baud, speed)) return SysError::Of(EINVAL, "cfsetspeed", path_);
  termios tio{};
  if (SystemCall("tcgetattr", [&] { return ::tcgetattr(system_->fd, &tio); }) < 0)
    return Fail("tcgetattr");
  SetFrame(tio, settings);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (SystemCall("tcsetattr", [&] { return ::tcsetattr(system_->fd, TCSANOW, &tio); }) < 0)
    return Fail("tcsetattr");
  termios taken{};
  if (SystemCall("tcgetattr", [&] { return ::tcgetattr(system_->fd, &taken); }) < 0)
    return Fail("tcgetattr");
  if (!FrameTaken(tio, taken)) return SysError::Of(EINVAL, "tcsetattr", path_);
  baud_ = settings.baud;
  DriveModemLine(system_->fd, TIOCM_DTR, settings.dtr);
  if (!settings.rts_cts) DriveModemLine(system_->fd, TIOCM_RTS, settings.rts);
  return {};
}

SysError SerialDevice::FlushBoth() {
  if (!IsOpen()) return NotOpen("tcflush");
  if (SystemCall("tcflush", [&] { return ::tcflush(system_->fd, TCIOFLUSH); }) < 0)
    return Fail("tcflush");
  return {};
}

SysError SerialDevice::SetDtr(bool on) {
  const char* call = on ? "ioctl(TIOCMBIS)" : "ioctl(TIOCMBIC)";
  if (!IsOpen()) return NotOpen(call);
  int bits = TIOCM_DTR;
  if (SystemCall(call, [&] { return ::ioctl(system_->fd, on ? TIOCMBIS : TIOCMBIC, &bits); }) < 0)
    return Fail(call);
  return {};
}

SysError SerialDevice::InputQueued(std::uint32_t& count) const {
  count = 0;
  if (!IsOpen()) return NotOpen("ioctl(FIONREAD)");
  int n = 0;
  if (SystemCall("ioctl(FIONREAD)", [&] { return ::ioctl(system_->fd, FIONREAD, &n); }) < 0)
    return Fail("ioctl(FIONREAD)");
  count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  return {};
}

SysError SerialDevice::OutputQueued(std::uint32_t& count) const {
  count = 0;
  if (!IsOpen()) return NotOpen("ioctl(TIOCOUTQ)");
  int n = 0;
  if (SystemCall("ioctl(TIOCOUTQ)", [&] { return ::ioctl(system_->fd, TIOCOUTQ, &n); }) < 0)
    return Fail("ioctl(TIOCOUTQ)");
  count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  return {};
}

SysError SerialDevice::Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (!IsOpen()) return NotOpen("read");
  if (size == 0) return {};
  ssize_t n = SystemCall("read", [&] { return ::read(system_->fd, buffer, size); });
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return Fail("read");
  }
  // 0 is the end of the stream: on a terminal, a hang-up. Nothing was read;
  // CheckHangUp tells the two apart.
  got = static_cast<std::size_t>(n);
  return {};
}

SysError SerialDevice::Write(const std::uint8_t* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (!IsOpen()) return NotOpen("write");
  if (size == 0) return {};
  ssize_t n = SystemCall("write", [&] { return ::write(system_->fd, data, size); });
  if (n < 0) return Fail("write");
  written = static_cast<std::size_t>(n);
  return {};
}

SysError SerialDevice::WaitWritable(std::uint32_t queued_at_most, int timeout_ms) {
  if (!IsOpen()) return NotOpen("poll");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int left_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
    std::uint32_t queued = 0;
    (void)OutputQueued(queued);  // an unknown count reads as an empty queue; a hang-up shows below
    // The device may well take bytes while its queue is fuller than the
    // caller's limit: then only time helps, not readiness.
    const bool too_full = queued > queued_at_most;
    pollfd pfd{system_->fd, static_cast<short>(too_full ? 0 : POLLOUT), 0};
    const int wait_ms = too_full ? std::min(left_ms, WireTimeMs(queued - queued_at_most)) : left_ms;
    const int ready = SystemCall("poll", [&] { return ::poll(&pfd, 1, wait_ms); });
    if (ready < 0) return Fail("poll");
    if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return SysError::Of(EIO, "poll", path_);
    if (ready > 0 && (pfd.revents & POLLOUT) != 0) return {};
    if (!too_full || left_ms == 0) return SysError::Of(EAGAIN, "poll", path_);
  }
}

SysError SerialDevice::GetModemLines(ModemLines& lines) const {
  lines = {};
  if (!IsOpen()) return NotOpen("ioctl(TIOCMGET)");
  int bits = 0;
  if (SystemCall("ioctl(TIOCMGET)", [&] { return ::ioctl(system_->fd, TIOCMGET, &bits); }) < 0)
    return Fail("ioctl(TIOCMGET)");
  lines.cts = (bits & TIOCM_CTS) != 0;
  lines.dsr = (bits & TIOCM_DSR) != 0;
  lines.ring = (bits & TIOCM_RNG) != 0;
  lines.dcd = (bits & TIOCM_CAR) != 0;
  return {};
}

SysError SerialDevice::CheckHangUp() const {
  if (!IsOpen()) return NotOpen("poll");
  pollfd pfd{system_->fd, POLLIN, 0};
  int ready = SystemCall("poll", [&] { return ::poll(&pfd, 1, 0); });
  if (ready < 0) return Fail("poll");
  if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
    return SysError::Of(EIO, "poll", path_);
  return {};
}

}  // namespace drvvzt
