// The driver without its window, assembled from its ports (driver_ports.h):
// the serial component and the station chain, the outbox (custody of every
// event) with its disk worker, the server link thread, the tick and its
// schedule, the station watchdog, the port operations, drvvzt.status and
// operator.log (the window's log lines, for a window that views the driver
// from another process: driver_viewer.h).
// What an operator would see goes to a DriverView: the window is one, a run
// without a display another.
//
// Start-up, in this order: operator.log begun afresh, the close code, the port scan, [main] of
// drvvzt.ini, the outbox (which first finishes what a crash left) with its
// disk worker, the station chain, the configured port, the server link,
// drvvzt.status, then the tick. Shut-down in the reverse order: the tick, the
// link thread (bounded, about 3 s), the disk worker, the outbox's last disk
// work (pending writes, events held in memory tried once more), the port.
//
// The driver takes two timers from its event loop, in this order: the serial
// component's poll, then the tick's.
//
// Thread use: everything here runs on the loop's thread, except the LinkHost
// calls ComPort(), PortOpen() and FirstNumber(), which the server link thread
// makes and which are thread-safe. The link's log lines and indicator steps,
// and the station's acknowledgements the outbox releases from its disk
// worker, reach the loop's thread through EventLoop::Post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/driver_ports.h"
#include "core/driver_settings.h"
#include "core/driver_view.h"
#include "core/operator_log.h"
#include "core/port_operations.h"
#include "core/station_chain.h"
#include "core/station_watchdog.h"
#include "core/status_report.h"
#include "core/tick_schedule.h"
#include "outbox/outbox.h"
#include "outbox/outbox_worker.h"
#include "platform/diagnostics.h"
#include "platform/ini_snapshot.h"
#include "server/link_host.h"
#include "server/link_reports.h"
#include "station/event_sink.h"

namespace drvvzt {

class ServerLink;
class SerialPort;

class Driver final : public LinkHost, public LinkReports, public EventSink {
public:
  // Every port must be given (std::invalid_argument names one that is not).
  Driver(DriverView& view, DriverPorts ports);
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Start-up in the working directory, in the order above.
  void Start();
  // The message start-up left for the operator (the configured port would not
  // open); shown once the link and the tick run, so they do not wait for it.
  void ShowStartUpMessage();
  // Shut-down, once, in the order above.
  void Shutdown();
  // An accepted close: the port is closed at once, and a port operation that
  // waited for the operator ends without effect.
  void Close();
  bool Closing() const { return ports_ops_.Closing(); }
  // Records that could not be kept (after Shutdown: also those still in memory).
  bool RecordsLost() const;
  // The program's exit status for how it went (exit_status.h).
  int ExitStatus() const;

  // The tick: the outbox's retries and counts, the station watchdog, the
  // start-up port retry and drvvzt.status; then the next one is planned
  // (tick_schedule.h).
  void Tick();
  // The delay Tick() asked for after its last run.
  TickSpan NextTickDelay() const { return schedule_.NextDelay(); }
  void StationWatchdog();
  void DrawStation();
  void DrawServer();

  // The port operations (port_operations.h).
  void Rescan() { ports_ops_.Rescan(); }
  std::vector<std::string> ScanPorts() { return ports_ops_.ScanPorts(); }
  std::string DeviceForPort(const std::string& name) const { return ports_ops_.DeviceForPort(name); }
  PortChoice ChoosePort(const std::string& name) { return ports_ops_.ChoosePort(name); }
  void StartOrStop() { ports_ops_.StartOrStop(); }
  PortStart StartPort(const std::string& name) { return ports_ops_.StartPort(name); }
  PortStop StopPort() { return ports_ops_.StopPort(); }
  bool PortRunning() const { return ports_ops_.Running(); }
  bool StartUpRetryActive() const { return ports_ops_.StartUpRetryActive(); }

  // LinkHost.
  std::string ComPort() override { return ports_ops_.ComPort(); }
  bool PortOpen() override { return ports_ops_.PortOpen(); }
  int FirstNumber() override { return settings_.FirstNumber; }

  // LinkReports.
  void LogLine(LinkLogLine line, double at) override;
  void StepServerTick(LinkState state) override;

  // EventSink: the station chain's events go to the outbox; the station
  // hears "OK" on this thread once the outbox says the event is safe.
  void Accept(const StationEventBytes& record, std::function<void()> acknowledge) override;

  // [main] as read at start-up (the port chosen since: ComPort()).
  const DriverSettings& Settings() const { return settings_; }
  const std::string& CloseCode() const { return close_code_; }
  const std::string& StartDir() const { return ports_.work_dir; }
  bool StationAlive() const { return watchdog_.Alive(); }
  std::int32_t ServerTick() const { return server_tick_; }
  double LastPacketTime() const;
  std::int32_t StationTick() const;
  std::optional<bool> LinkUp() const;
  ServerLink* Link() const { return link_.get(); }
  SerialPort& Serial() const { return *serial_; }
  StationChain* Chain() const { return chain_.get(); }
  Outbox* Custody() const { return outbox_.get(); }

private:
  void MakeCloseCode();
  void CreateCustody();
  void CreateStationChain();
  void CreateServerLink();
  bool SendPortState(const std::string& port, bool open);
  void OnDelivery(const std::uint8_t* packet, std::uint32_t size);
  void PlanNextTick();
  void WriteStatus();
  StatusFacts CurrentFacts();
  void PostLogText(const std::string& text);
  void AppendLogLine(double at, const std::string& text);
  void Post(std::function<void()> call);

  DriverView& view_;
  const DriverPorts ports_;
  DateTimeClock& clock_;
  TickClock& tick_;
  std::unique_ptr<PollTimer> serial_poll_;
  std::unique_ptr<PollTimer> tick_timer_;

  DriverSettings settings_;
  std::string close_code_;
  std::shared_ptr<IniSnapshot> ini_;
  double start_time_ = 0.0;
  bool shut_down_ = false;
  std::int32_t server_tick_ = 0;
  // The link's state as its last indicator step gave it.
  LinkState server_link_state_ = LinkState::kDown;

  // Failures the tick survives; each kind reaches standard error with its
  // cause, at most once a minute.
  FailureReport outbox_failures_{Severity::kError, "the outbox's tick failed", tick_};
  FailureReport watchdog_failures_{Severity::kError, "station watchdog failed", tick_};
  FailureReport status_failures_{Severity::kWarning, "drvvzt.status not updated", tick_};

  // Made in this order and stopped in the reverse one: the link and the disk
  // worker use the outbox, the chain hands it events, the port operations
  // open the serial component.
  std::unique_ptr<SerialPort> serial_;
  TickSchedule schedule_;
  drvvzt::StationWatchdog watchdog_;
  StatusReport status_;
  OperatorLog operator_log_;
  PortOperations ports_ops_;
  std::unique_ptr<Outbox> outbox_;
  std::unique_ptr<OutboxWorker> outbox_worker_;
  std::unique_ptr<StationChain> chain_;
  std::unique_ptr<ServerLink> link_;
};

}  // namespace drvvzt
