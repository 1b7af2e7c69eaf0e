// The port operations; see port_operations.h.
#include "core/port_operations.h"

#include <utility>

#include "core/driver_settings.h"
#include "core/operator_texts.h"
#include "platform/error_log.h"
#include "platform/ini_file.h"
#include "platform/serial_device.h"
#include "platform/serial_port_names.h"
#include "platform/tick_time.h"
#include "platform/work_files.h"
#include "station/serial_port.h"

namespace drvvzt {
namespace {

constexpr int kFirstScannedPort = 1;
constexpr int kLastScannedPort = 32;

using texts::kPortBusy;
using texts::kPortBusyAtStartUp;
using texts::kWrongCodeForStop;

}  // namespace

PortOperations::PortOperations(DriverView& view, SerialPort& serial, TickClock& tick, PortPlace place,
                               PortHooks hooks)
    : view_(view), serial_(serial), tick_(tick), place_(std::move(place)), hooks_(std::move(hooks)) {
  serial_.SetDeviceDirectory(place_.device_dir);
  serial_.OnLineLost = [this](SerialPort&, const SysError& cause) { OnLineLost(cause); };
  serial_.OnLineRestored = [this](SerialPort&) { OnLineRestored(); };
}

void PortOperations::SetPortMap(std::shared_ptr<IniSnapshot> ini) {
  ini_ = ini;
  serial_.SetPortMap(std::move(ini));
}

void PortOperations::SetComPort(const std::string& name) {
  std::lock_guard lock(com_port_mutex_);
  com_port_ = name;
}

std::string PortOperations::ComPort() const {
  std::lock_guard lock(com_port_mutex_);
  return com_port_;
}

bool PortOperations::PortOpen() const { return serial_.Connected() && serial_.LineUp(); }

// A port that cannot be opened, for whatever reason, is simply not usable.
bool PortOperations::Connect(const std::string& name) {
  try {
    serial_.SetPortName(std::string(kDeviceNamespacePrefix) + name);
    return serial_.Connect();
  } catch (...) {
    open_failures_.Caught();
    return false;
  }
}

// ---- Start-up -----------------------------------------------------------------

void PortOperations::OpenConfiguredPort() {
  const std::string name = ComPort();
  view_.ShowConfiguredPort(name);
  if (name == kNoComPort) {
    running_ = false;
    view_.ShowPortRunning(false);
    return;
  }
  if (Connect(name)) {
    ReportOpened(name);
    return;
  }
  ReportOpenFailure(name);
  startup_message_ = kPortBusyAtStartUp;
  running_ = false;
  view_.ShowPortRunning(false);
  // An adapter plugged in late is taken when it appears.
  retrying_ = true;
  last_retry_tick_ = tick_.NowTick();
}

void PortOperations::RetryIfDue() {
  if (retrying_ && Since(tick_.NowTick(), last_retry_tick_) >= kStartUpRetry) RetryConfiguredPort();
}

TickSpan PortOperations::UntilRetry() const {
  return retrying_ ? UntilReached(tick_.NowTick(), last_retry_tick_, kStartUpRetry) : kNoRetry;
}

std::string PortOperations::TakeStartUpMessage() { return std::exchange(startup_message_, std::string()); }

// Goes to the running state exactly as a successful start-up opening would
// have, and closes the start-up message if it is still up.
void PortOperations::RetryConfiguredPort() {
  last_retry_tick_ = tick_.NowTick();
  if (running_) return;
  const std::string name = ComPort();
  if (!Connect(name)) {
    // The first cause was reported at start-up; a new one (the adapter
    // appeared, but refuses) is worth its own line, a repeat is not.
    const std::string cause = OpenFailureMessage(serial_.LastError());
    if (cause != retry_cause_) {
      retry_cause_ = cause;
      Report(Severity::kError, "station port " + name + " still cannot be opened: " + cause);
    }
    return;
  }
  StopRetries();
  running_ = true;
  view_.ShowPortRunning(true);
  SendPortState();
  Log(texts::PortOpened(name));
  ReportOpened(name);
  startup_message_.clear();
  view_.DismissMessage();
}

// ---- The operator's operations ----------------------------------------------------

// A port is listed when its device is there and is a serial line. The device
// is only looked at, never opened: an open would share the line settings of
// another program's port, and even a bare open toggles the modem lines. A
// port that another program holds is listed, and says so when it is started.
std::vector<std::string> PortOperations::ScanPorts() {
  const std::shared_ptr<const IniContent> port_map = ini_ ? ini_->Current() : std::make_shared<const IniContent>();
  std::vector<std::string> ports;
  for (int number = kFirstScannedPort; number <= kLastScannedPort; ++number) {
    const std::string name = "COM" + std::to_string(number);
    if (IsSerialLine(DevicePathForPort(name, *port_map, place_.device_dir), place_.tty_tables)) {
      ports.push_back(name);
    }
  }
  return ports;
}

std::string PortOperations::DeviceForPort(const std::string& name) const {
  const std::shared_ptr<const IniContent> port_map = ini_ ? ini_->Current() : std::make_shared<const IniContent>();
  return DevicePathForPort(name, *port_map, place_.device_dir);
}

void PortOperations::Rescan() {
  StopRetries();
  view_.ShowPortList(ScanPorts());
  ChoosePort(view_.ChosenPort());
}

// A choice counts only while stopped: the running port is not swapped under
// the station's feet. A failure is logged as code 19 and nothing else happens.
PortChoice PortOperations::ChoosePort(const std::string& name) {
  StopRetries();
  try {
    if (running_) return PortChoice::kIgnoredWhileRunning;
    if (!WriteIniString(WorkFilePath(place_.work_dir, kIniFileName), "main", "ComPort", name)) {
      ReportErrorCode(*place_.fs, place_.work_dir, kErrorPortWrite);
      return PortChoice::kNotWritten;
    }
    SetComPort(name);
    SendPortState();
    Changed();
    return PortChoice::kChosen;
  } catch (...) {
    ReportCaught(Severity::kError, "chosen port " + name + " not stored");
    ReportErrorCode(*place_.fs, place_.work_dir, kErrorPortWrite);
    return PortChoice::kNotWritten;
  }
}

// Start or stop, then the port-state message in every case, a refused stop
// and a failed start included.
void PortOperations::StartOrStop() {
  StopRetries();
  if (running_) {
    StopPort();
  } else {
    StartPort(view_.ChosenPort());
  }
  // A stop signal that arrived while the operator was asked has closed the driver.
  if (closing_) return;
  SendPortState();
  Changed();
}

// The port keeps running (and acknowledging packets) while the operator is asked.
PortStop PortOperations::StopPort() {
  const bool accepted = view_.AskCloseCode(close_code_);
  if (closing_) return PortStop::kRefused;
  if (!accepted) {
    view_.ShowMessage(kWrongCodeForStop);
    return PortStop::kRefused;
  }
  Release();
  running_ = false;
  view_.ShowPortRunning(false);
  return PortStop::kStopped;
}

// Starting opens the chosen name; it does not change ComPort or the file.
PortStart PortOperations::StartPort(const std::string& name) {
  if (Connect(name)) {
    serial_.SetDTR(true);
    running_ = true;
    view_.ShowPortRunning(true);
    return PortStart::kStarted;
  }
  ReportOpenFailure(name);
  view_.ShowMessage(kPortBusy);
  if (!closing_) Rescan();
  return PortStart::kNotOpened;
}

void PortOperations::Close() {
  closing_ = true;
  Release();
}

void PortOperations::Release() {
  if (serial_.Connected()) serial_.Disconnect();
}

// ---- What the server, the log and standard error hear -------------------------------

// Queued whether or not the link is up; a message that cannot be queued is
// code 19.
void PortOperations::SendPortState() {
  if (hooks_.send_port_state && !hooks_.send_port_state(ComPort(), PortOpen())) {
    ReportErrorCode(*place_.fs, place_.work_dir, kErrorPortWrite);
  }
}

// The operator's texts stay as they are; the log and standard error say why.
void PortOperations::ReportOpenFailure(const std::string& name) {
  const SysError& cause = serial_.LastError();
  retry_cause_ = OpenFailureMessage(cause);
  Report(Severity::kError, "station port " + name + " cannot be opened: " + retry_cause_);
  Log(texts::PortNotOpened(name, OpenCauseOf(cause)));
}

void PortOperations::ReportOpened(const std::string& name) {
  Report(Severity::kInfo, "station port " + name + " opened (" + serial_.DevicePath() + ")");
}

std::string PortOperations::RunningPortName() const { return StripDeviceNamespace(serial_.PortName()); }

void PortOperations::OnLineLost(const SysError& cause) {
  const std::string name = RunningPortName();
  Log(texts::PortLost(name));
  Report(Severity::kError, "station port " + name + " lost: " + cause.Text() + "; reopening every 2 s");
  SendPortState();
  Changed();
}

void PortOperations::OnLineRestored() {
  const std::string name = RunningPortName();
  Log(texts::PortBack(name));
  Report(Severity::kInfo, "station port " + name + " back (" + serial_.DevicePath() + ")");
  SendPortState();
  Changed();
}

}  // namespace drvvzt
