// SerialPort: opening, line settings, the poll that cuts packets, bounded writes.
#include "station/serial_port.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/diagnostics.h"
#include "platform/serial_port_names.h"
#include "platform/tick_time.h"

namespace drvvzt {
namespace {

SerialLineSettings LineSettingsFor(std::uint32_t baud, LineDataBits data_bits, LineParity parity,
                                   LineStopBits stop_bits, LineHwFlow hw_flow,
                                   LineSwFlow sw_flow, bool dtr) {
  SerialLineSettings s;
  s.baud = baud;
  s.data_bits = static_cast<int>(data_bits) + 5;
  s.parity = static_cast<SerialParity>(parity);
  s.stop_bits = static_cast<SerialStopBits>(stop_bits);
  s.dtr = dtr;
  s.xon_xoff = sw_flow == sfXONXOFF;
  s.rts_cts = hw_flow == hfRTSCTS;
  // RTS cannot follow the transmitter here; toggle mode keeps it raised so
  // that a converter keyed by RTS can still send.
  s.rts = hw_flow == hfNONERTSON || hw_flow == hfRTSTOG;
  return s;
}

}  // namespace

std::uint32_t BaudRateBits(LineBaudRate rate) {
  static constexpr std::uint32_t kBits[] = {0,     110,   300,   600,    1200,   2400,
                                            4800,  9600,  14400, 19200,  38400,  56000,
                                            57600, 115200, 128000, 256000};
  auto index = static_cast<std::size_t>(rate);
  return index < std::size(kBits) ? kBits[index] : 0;
}

SerialPort::SerialPort(PollTimer& timer, TickClock& clock, std::shared_ptr<IniSnapshot> port_map,
                         std::unique_ptr<SerialLine> device)
    : timer_(timer),
      clock_(clock),
      port_map_(std::move(port_map)),
      device_(device ? std::move(device) : std::make_unique<SerialDevice>()),
      input_buffer_(in_buf_size_, 0) {}

SerialPort::~SerialPort() { Disconnect(); }

void SerialPort::SetPortMap(std::shared_ptr<IniSnapshot> port_map) { port_map_ = std::move(port_map); }

void SerialPort::SetDeviceDirectory(std::string directory) { device_dir_ = std::move(directory); }

bool SerialPort::Connect() {
  if (Connected()) return true;
  try {
    SysError error = OpenDevice();
    last_error_ = error;
    if (!error.ok()) return false;
    connected_.store(true, std::memory_order_release);
    line_up_.store(true, std::memory_order_release);
    StartPolling();
    return true;
  } catch (...) {
    // Connect reports failure by its result only; the exception's own text
    // goes to standard error, since the result's cause cannot carry it.
    static FailureReport failures(Severity::kError, "serial port open failed");
    failures.Caught();
    Disconnect();
    device_->Close();
    SetDevicePath({});
    last_error_ = PortMapUnreadable();
    return false;
  }
}

// What throws while opening (the port map could not be read into memory) has
// no system error of its own: it is reported as the memory it lacked.
SysError SerialPort::PortMapUnreadable() const {
  return SysError::Of(ErrorKind::kResources, "open", StripDeviceNamespace(port_name_));
}

bool SerialPort::ConnectOrAwait() {
  if (Connect()) return true;
  if (OpenCauseOf(last_error_) != SerialOpenCause::kNoDevice) return false;
  connected_.store(true, std::memory_order_release);
  AwaitDevice();
  return true;
}

void SerialPort::Disconnect() {
  if (!Connected()) return;
  timer_.Stop();
  device_->Close();
  line_up_.store(false, std::memory_order_release);
  connected_.store(false, std::memory_order_release);
  SetDevicePath({});
}

// The port name is mapped anew at every open, so a /dev/serial/by-id/ name in
// [ComPorts] finds an adapter that came back under another ttyUSB number, and
// an edit of the map counts from the next open once it has settled.
SysError SerialPort::OpenDevice() {
  const IniContent no_map;
  const std::shared_ptr<const IniContent> map = port_map_ ? port_map_->Current() : nullptr;
  std::string path = DevicePathForPort(port_name_, map ? *map : no_map,
                                       device_dir_ ? *device_dir_ : BuiltInDeviceDirectory());
  if (path.empty()) return SysError::Of(ErrorKind::kNotFound, "open", StripDeviceNamespace(port_name_));
  SysError error = device_->Open(path);
  if (!error.ok()) return error;
  error = ApplyLineSettings();
  if (!error.ok()) {
    device_->Close();
    return error;
  }
  SetDevicePath(std::move(path));
  return {};
}

SysError SerialPort::ApplyLineSettings() {
  SerialLineSettings settings = LineSettingsFor(baud_rate_value_, data_bits_, parity_,
                                                stop_bits_, hw_flow_, sw_flow_,
                                                enable_dtr_on_open_);
  SysError error = device_->ApplyLineSettings(settings);
  if (error.ok()) error = device_->FlushBoth();
  if (!error.ok()) return error;
  packet_start_.reset();
  // The requested queue sizes have no equivalent here and are accepted.
  return {};
}

void SerialPort::ReapplyIfOpen() {
  if (!LineUp()) return;
  // Only an operator's tool changes settings of an open port; a device that
  // refuses them keeps the old ones, which is worth a line, not a failure.
  if (const SysError error = ApplyLineSettings(); !error.ok()) {
    Report(Severity::kWarning, "line settings not applied to the open port: " + error.Text());
  }
}

std::string SerialPort::DevicePath() const {
  std::lock_guard lock(device_path_mutex_);
  return device_path_;
}

void SerialPort::SetDevicePath(std::string path) {
  std::lock_guard lock(device_path_mutex_);
  device_path_ = std::move(path);
}

void SerialPort::LoseLine(const SysError& cause) {
  if (!LineUp()) return;
  // The arrival watch goes first: the toolkit must not watch a closed descriptor.
  timer_.WatchArrivals(kNoWaitHandle);
  device_->Close();
  line_up_.store(false, std::memory_order_release);
  SetDevicePath({});
  // A fragment from before the loss cannot be completed by the next device.
  packet_start_.reset();
  last_error_ = cause;
  AwaitDevice();
  if (OnLineLost) OnLineLost(*this, cause);
}

void SerialPort::AwaitDevice() {
  next_open_attempt_ = TickAfter(clock_.NowTick(), kReopenInterval);
  // One wake-up per attempt instead of the poll: nothing to read until the
  // device is back.
  timer_.Start(0, [this] { ReopenTick(); });
  timer_.WakeIn(TimerMs(kReopenInterval));
}

bool SerialPort::LostOn(const SysError& error) {
  if (!DeviceGone(error)) return false;
  LoseLine(error);
  return true;
}

void SerialPort::ReopenTick() {
  if (!Connected() || LineUp()) return;
  // The timer's period is only a wake-up; the clock decides, so a tick that
  // comes early (or one the owner fires by hand) does not shorten the wait.
  // The attempts keep to a fixed grid from the loss, as the timer's ticks do:
  // an attempt counted from when the previous tick ran late would miss the
  // next tick and wait 4 s.
  const std::uint32_t now = clock_.NowTick();
  if (!DeadlinePassed(now, next_open_attempt_)) {
    timer_.WakeIn(TimerMs(UntilDeadline(now, next_open_attempt_)));
    return;
  }
  next_open_attempt_ = TickAfter(next_open_attempt_, kReopenInterval);
  // After a long stall, no run of attempts to catch up.
  if (DeadlinePassed(now, next_open_attempt_))
    next_open_attempt_ = TickAfter(now, kReopenInterval);
  SysError error;
  try {
    error = OpenDevice();
  } catch (...) {
    static FailureReport failures(Severity::kError, "serial port reopen failed");
    failures.Caught();
    device_->Close();
    error = PortMapUnreadable();
  }
  if (!error.ok()) {
    last_error_ = error;
    timer_.WakeIn(TimerMs(UntilDeadline(now, next_open_attempt_)));
    return;
  }
  last_error_ = {};
  line_up_.store(true, std::memory_order_release);
  StartPolling();
  if (OnLineRestored) OnLineRestored(*this);
}

void SerialPort::StartPolling() {
  timer_.Start(0, [this] { Poll(); });
  const WaitHandle arrivals = device_->ArrivalHandle();
  arrivals_watched_ = arrivals != kNoWaitHandle && timer_.WatchArrivals(arrivals);
  ArmNextPoll(false);
}

// Arrivals tick the poll by themselves; a wake-up is needed only for what no
// arrival announces: the deadline of a fragment that waits for the rest of its
// packet, and bytes left queued by a tick (their start time is taken at the
// next one, as if the poll ran by its period). A timer that cannot watch the
// device polls by the period throughout.
void SerialPort::ArmNextPoll(bool bytes_left) {
  std::optional<std::uint32_t> wake;
  if (packet_start_ && packet_timeout_ > 0) {
    wake = FragmentDueIn(clock_.NowTick());
  } else if (bytes_left && !packet_start_) {
    wake = polling_delay_;
  }
  if (!arrivals_watched_) wake = std::min<std::uint32_t>(wake.value_or(polling_delay_), polling_delay_);
  if (wake) {
    timer_.WakeIn(*wake);
  } else {
    timer_.CancelWake();
  }
}

// The first tick strictly later than the timeout after the fragment's start
// passes it on; 0 when that moment is already here.
std::uint32_t SerialPort::FragmentDueIn(std::uint32_t now) const {
  const Tick due = TickAfter(*packet_start_, TickSpan(packet_timeout_ + 1));
  return TimerMs(UntilDeadline(now, due));
}

void SerialPort::ResizeInputBuffer(std::uint32_t size) {
  input_buffer_.assign(size, 0);
}

std::uint32_t SerialPort::PacketWireTime(std::uint32_t count) const {
  std::uint32_t speed = baud_rate_ == brCustom ? baud_rate_value_ : BaudRateBits(baud_rate_);
  if (speed == 0) return 0;
  double ms = static_cast<double>(count) / (static_cast<double>(speed) / 10.0) * 1000.0;
  // nearbyint rounds halves to even under the default rounding mode.
  return static_cast<std::uint32_t>(std::nearbyint(ms));
}

bool SerialPort::ReadQueued(std::uint32_t count, std::uint32_t& got) {
  got = 0;
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(input_buffer_.size()));
  std::size_t n = 0;
  SysError error = device_->Read(input_buffer_.data(), count, n);
  if (!error.ok()) {
    LostOn(error);
    return false;
  }
  got = static_cast<std::uint32_t>(n);
  return true;
}

void SerialPort::Poll() {
  if (!LineUp()) return;
  // A hung-up line reads as an empty one; only the hang-up itself tells.
  if (LostOn(device_->CheckHangUp())) return;
  // Bytes arriving from here on wake the next poll; those queued now are seen below.
  device_->ClearArrival();
  std::uint32_t queued = 0;
  SysError error = device_->InputQueued(queued);
  if (!error.ok()) {
    // A count that fails for another reason may work at the next tick, which
    // no arrival may bring: ask for one at the period.
    if (!LostOn(error)) timer_.WakeIn(polling_delay_);
    return;
  }
  // A handler that throws must not cost the packets behind its own, nor
  // leave the start time half updated, nor the next wake-up unasked for:
  // the error goes on at the end of the tick.
  std::exception_ptr handler_error;
  std::uint32_t left = 0;
  if (packet_size_ <= 0) {
    left = PollRaw(queued, handler_error);
  } else if (queued >= static_cast<std::uint32_t>(packet_size_)) {
    left = PollPackets(queued, handler_error);
  } else {
    left = PollFragment(queued, handler_error);
  }
  // A handler may have closed the port or lost the device: the timer is not
  // the poll's any more.
  if (LineUp()) ArmNextPoll(left > 0);
  if (handler_error) std::rethrow_exception(handler_error);
}

void SerialPort::Deliver(const PacketCallback& handler, std::uint32_t size,
                          std::exception_ptr& handler_error) {
  if (!handler) return;
  try {
    handler(*this, input_buffer_.data(), size);
  } catch (...) {
    if (!handler_error) {
      handler_error = std::current_exception();
    } else {
      // Only the first goes on to the poll's caller; the later ones end here.
      static FailureReport later_failures(Severity::kError, "packet handler failed");
      later_failures.Caught();
    }
  }
}

std::uint32_t SerialPort::PollRaw(std::uint32_t queued, std::exception_ptr& handler_error) {
  if (queued == 0) return 0;
  std::uint32_t got = 0;
  if (!ReadQueued(std::min(queued, in_buf_size_), got)) return 0;
  if (got > 0) Deliver(OnReceiveData, got, handler_error);
  return queued - got;
}

std::uint32_t SerialPort::PollPackets(std::uint32_t queued, std::exception_ptr& handler_error) {
  // The count is taken once per tick: bytes arriving while packets are
  // handed out wait for the next tick.
  const auto size = static_cast<std::uint32_t>(packet_size_);
  const std::uint32_t wire_time = PacketWireTime(size);
  // A handler's answer may find the device gone: the rest of the run is lost with it.
  while (queued >= size && LineUp()) {
    std::uint32_t got = 0;
    if (ReadQueued(size, got) && got > 0) Deliver(OnReceivePacket, got, handler_error);
    // The moment the first byte of the following packet is expected.
    if (packet_start_) *packet_start_ += wire_time;
    queued -= size;
    if (queued == 0) packet_start_.reset();
  }
  return queued;
}

std::uint32_t SerialPort::PollFragment(std::uint32_t queued, std::exception_ptr& handler_error) {
  const std::uint32_t now = clock_.NowTick();
  if (packet_timeout_ > 0 && packet_start_ &&
      now - *packet_start_ > static_cast<std::uint32_t>(packet_timeout_)) {
    std::uint32_t got = 0;
    const bool read = ReadQueued(queued, got);
    packet_start_.reset();
    if (read && packet_mode_ == pmPass && got > 0) Deliver(OnReceivePacket, got, handler_error);
    return 0;
  }
  if (queued > 0 && !packet_start_) packet_start_ = now;
  return queued;
}

bool SerialPort::LineSignalsPresent() const {
  ModemLines lines;
  if (!device_->GetModemLines(lines).ok()) return false;
  return lines.cts || lines.dsr || lines.ring || lines.dcd;
}

std::uint32_t SerialPort::TransmitRoom() const {
  std::uint32_t waiting = 0;
  (void)device_->OutputQueued(waiting);  // an unknown count reads as an empty queue
  return waiting < out_buf_size_ ? out_buf_size_ - waiting : 0;
}

// The caller is the poll on the thread that reads the station: while the
// device takes nothing it sleeps in the device's wait, never in a loop of
// tries, and the time without progress ends it.
std::uint32_t SerialPort::SendData(const std::uint8_t* DataPtr, std::uint32_t DataSize) {
  if (!LineUp() || DataPtr == nullptr) return 0;
  std::uint32_t last_progress = clock_.NowTick();
  std::uint32_t sent = 0;
  while (sent < DataSize) {
    const std::uint32_t room = TransmitRoom();
    if (room > 0) {
      if (check_line_status_ && !LineSignalsPresent()) break;
      const std::size_t chunk = std::min(room, DataSize - sent);
      std::size_t written = 0;
      SysError error = device_->Write(DataPtr + sent, chunk, written);
      if (written > 0) {
        sent += static_cast<std::uint32_t>(written);
        last_progress = clock_.NowTick();
        continue;
      }
      // A device that has gone away will not take bytes however long we
      // wait; only a full queue is worth the wait.
      if (!error.ok() && !WouldBlock(error)) {
        LostOn(error);
        break;
      }
    }
    const TickSpan idle = Since(clock_.NowTick(), last_progress);
    if (idle > TickSpan(output_timeout_)) break;
    SysError error = device_->WaitWritable(out_buf_size_ - 1, static_cast<int>((TickSpan(output_timeout_) - idle).count()) + 1);
    if (!error.ok() && !WouldBlock(error)) {
      LostOn(error);
      break;
    }
  }
  return sent;
}

void SerialPort::SetDTR(bool On) {
  // A line without modem lines (a pseudo-terminal, some adapters) refuses
  // DTR; the station is served all the same.
  if (LineUp()) (void)device_->SetDtr(On);
}

void SerialPort::SetPort(LinePortNumber value) {
  if (Connected()) return;
  port_ = value;
  if (value != pnCustom)
    port_name_ = std::string(kDeviceNamespacePrefix) + "COM" + std::to_string(static_cast<int>(value));
}

void SerialPort::SetPortName(const std::string& value) {
  if (Connected()) return;
  port_name_ = value;
  port_ = pnCustom;
}

void SerialPort::SetBaudRate(LineBaudRate value) {
  baud_rate_ = value;
  if (value != brCustom) baud_rate_value_ = BaudRateBits(value);
  ReapplyIfOpen();
}

void SerialPort::SetBaudRateValue(std::uint32_t value) {
  baud_rate_value_ = value;
  baud_rate_ = brCustom;
  ReapplyIfOpen();
}

void SerialPort::SetDataBits(LineDataBits value) {
  data_bits_ = value;
  ReapplyIfOpen();
}

void SerialPort::SetStopBits(LineStopBits value) {
  stop_bits_ = value;
  ReapplyIfOpen();
}

void SerialPort::SetParity(LineParity value) {
  parity_ = value;
  ReapplyIfOpen();
}

void SerialPort::SetHwFlow(LineHwFlow value) {
  hw_flow_ = value;
  ReapplyIfOpen();
}

void SerialPort::SetSwFlow(LineSwFlow value) {
  sw_flow_ = value;
  ReapplyIfOpen();
}

void SerialPort::SetInBufSize(std::uint32_t value) {
  if (Connected()) return;
  in_buf_size_ = std::clamp(value, kMinBufSize, kMaxBufSize);
  ResizeInputBuffer(in_buf_size_);
  SetPacketSize(packet_size_);
}

void SerialPort::SetOutBufSize(std::uint32_t value) {
  if (Connected()) return;
  out_buf_size_ = std::clamp(value, kMinBufSize, kMaxBufSize);
}

void SerialPort::SetPacketSize(std::int16_t value) {
  if (value <= 0) {
    packet_size_ = -1;
    return;
  }
  // A packet must fit the input buffer, whose largest size is kMaxBufSize.
  packet_size_ = static_cast<std::int16_t>(std::min<std::uint32_t>(value, kMaxBufSize));
  const auto size = static_cast<std::uint32_t>(packet_size_);
  if (size > in_buf_size_) {
    // Grown even while open: the buffer is ours, only the system queue
    // size was fixed by Connect.
    in_buf_size_ = size;
    ResizeInputBuffer(size);
  }
}

void SerialPort::SetPacketTimeout(std::int32_t value) {
  packet_timeout_ = value <= 0 ? -1 : value;
}

void SerialPort::SetPollingDelay(std::uint16_t value) {
  value = std::max(value, kMinPollingDelay);
  if (value == polling_delay_) return;
  polling_delay_ = value;
  // Only a timer that cannot watch the device polls by the period.
  if (LineUp() && !arrivals_watched_) timer_.WakeIn(polling_delay_);
}

}  // namespace drvvzt
