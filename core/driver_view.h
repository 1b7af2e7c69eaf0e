// What the driver shows: the window is one view, a run without a display
// another, a test's recorder a third. Called on the driver's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drvvzt {

class DriverView {
public:
  virtual ~DriverView() = default;
  virtual void DrawStation(bool alive, std::int32_t tick) = 0;
  virtual void DrawServer(bool link_up, std::int32_t tick) = 0;
  // A line of the operator's log, dated already.
  virtual void AppendLog(const std::string& line) = 0;
  // A message the operator must see; may wait for the operator.
  virtual void ShowMessage(const std::string& text) = 0;
  // Closes the message ShowMessage shows, if it is still up.
  virtual void DismissMessage() {}
  // Asks the operator for the close code; true when it was given right.
  virtual bool AskCloseCode(const std::string& code) = 0;
  // The state of the station, the link (nothing: no link configured) and the spool.
  virtual void ShowHealth(bool station_alive, std::optional<bool> link_up, bool spool_waiting) = 0;

  // The start-up facts: the close code, the start time (days since
  // 1899-12-30), whether the second server caption is shown.
  virtual void ShowStartUp(const std::string& close_code, double start_time, bool second_server) {
    (void)close_code, (void)start_time, (void)second_server;
  }
  // The ports a scan found (may be none), and the configured name.
  virtual void ShowPortList(const std::vector<std::string>& ports) { (void)ports; }
  virtual void ShowConfiguredPort(const std::string& name) { (void)name; }
  // The port the operator has chosen in the port list.
  virtual std::string ChosenPort() = 0;
  // The port controls: running (stop offered) or stopped (scan, choose, start).
  virtual void ShowPortRunning(bool running) { (void)running; }
};

}  // namespace drvvzt
