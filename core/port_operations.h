// The station port as the operator and start-up handle it: the scan (which
// ports are there), the choice (stored as ComPort in drvvzt.ini), start and
// stop (the stop asks for the close code), the configured port opened at
// start-up and, when it will not open, tried again every 5 s until it does or
// the operator acts. Whatever changes the port's state is told to the server
// (the port-state message) and, for the operator, to the view and the log.
//
// The serial component is the driver's; this class opens and closes it and
// hears when its device goes away and comes back.
//
// Thread use: the owner's thread, except ComPort() and PortOpen(), which the
// server link's thread calls for its handshake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/driver_view.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ini_snapshot.h"
#include "platform/serial_line_check.h"
#include "platform/sys_error.h"
#include "platform/tick_time.h"

namespace drvvzt {

class SerialPort;

// How often start-up tries the configured port again after it failed to open.
inline constexpr TickSpan kStartUpRetry{5000};

// The outcomes of the port operations.
enum class PortChoice { kChosen, kIgnoredWhileRunning, kNotWritten };
enum class PortStart { kStarted, kNotOpened };
enum class PortStop { kStopped, kRefused };

// What the port operations ask of the rest of the driver.
struct PortHooks {
  // A line for the operator's log (dated by the driver).
  std::function<void(const std::string& text)> log;
  // Queues the port-state message for the server; false when it could not.
  std::function<bool(const std::string& port, bool open)> send_port_state;
  // The port's state changed: the tick should come soon.
  std::function<void()> changed;
};

struct PortPlace {
  std::string work_dir;  // drvvzt.ini, error.txt
  FileSystem* fs = nullptr;  // error.txt
  KernelTtyTables tty_tables;
  std::string device_dir;  // the built-in devices of COM1..COM32
};

class PortOperations {
public:
  PortOperations(DriverView& view, SerialPort& serial, TickClock& tick, PortPlace place, PortHooks hooks);
  PortOperations(const PortOperations&) = delete;
  PortOperations& operator=(const PortOperations&) = delete;

  // The settled drvvzt.ini the ports are mapped by ([ComPorts]).
  void SetPortMap(std::shared_ptr<IniSnapshot> ini);
  // The code a stop asks for.
  void SetCloseCode(std::string code) { close_code_ = std::move(code); }
  // The configured port as read at start-up; no message, no file.
  void SetComPort(const std::string& name);

  // Start-up: the driver starts in its running look; the configured port
  // either makes that true, or the controls go to the stopped state and the
  // port is tried again every 5 s. No port-state message: the server link
  // reports the port when it registers.
  void OpenConfiguredPort();
  // The tick: the start-up retry, when it is due.
  void RetryIfDue();
  // The time until the next start-up retry; kNoRetry when none runs.
  static constexpr TickSpan kNoRetry = TickSpan::max();
  TickSpan UntilRetry() const;
  // The message start-up left for the operator (the configured port would
  // not open); empty when there is none, or no more.
  std::string TakeStartUpMessage();

  // The operator's operations. Rescan: the ports found to the view, then the
  // view's choice. StartOrStop: stops the running port (asking for the close
  // code) or starts the chosen one (rescanning when it will not open); either
  // way the server hears the port's state.
  void Rescan();
  std::vector<std::string> ScanPorts();
  // The device a port name maps to now, by the settled [ComPorts].
  std::string DeviceForPort(const std::string& name) const;
  PortChoice ChoosePort(const std::string& name);
  void StartOrStop();
  PortStart StartPort(const std::string& name);
  PortStop StopPort();
  // An accepted close: the port is closed at once, and an operation that
  // waits for the operator ends without effect.
  void Close();
  // Closes the port (shut-down).
  void Release();

  bool Closing() const { return closing_; }
  bool Running() const { return running_; }
  bool StartUpRetryActive() const { return retrying_; }
  // Thread-safe.
  std::string ComPort() const;
  // Open for the server means started and with its device there. Thread-safe.
  bool PortOpen() const;

private:
  bool Connect(const std::string& name);
  void RetryConfiguredPort();
  void StopRetries() { retrying_ = false; }
  void SendPortState();
  void ReportOpenFailure(const std::string& name);
  void ReportOpened(const std::string& name);
  void OnLineLost(const SysError& cause);
  void OnLineRestored();
  std::string RunningPortName() const;
  void Log(const std::string& text) { if (hooks_.log) hooks_.log(text); }
  void Changed() { if (hooks_.changed) hooks_.changed(); }

  DriverView& view_;
  SerialPort& serial_;
  TickClock& tick_;
  const PortPlace place_;
  const PortHooks hooks_;
  std::shared_ptr<IniSnapshot> ini_;
  std::string close_code_;
  std::string startup_message_;

  bool running_ = true;  // start-up begins in the running look
  bool closing_ = false;
  bool retrying_ = false;
  std::string retry_cause_;  // the last cause reported for the configured port
  std::uint32_t last_retry_tick_ = 0;
  FailureReport open_failures_{Severity::kError, "opening a station port failed", tick_};

  // The configured port, read by the link thread for its handshake.
  mutable std::mutex com_port_mutex_;
  std::string com_port_;  // guarded by com_port_mutex_
};

}  // namespace drvvzt
