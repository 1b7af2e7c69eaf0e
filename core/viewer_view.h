// What a window shows of a driver that runs elsewhere (another process, a
// service without a desktop): a DriverViewer (driver_viewer.h) reads it from
// the driver's files and hands it to a ViewerView. The Qt window is one, the
// Win32 window another, a test's recorder a third. Called on the viewer's
// loop thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace drvvzt {

enum class DriverPresence {
  kNotRunning,     // no status file, or the process it names has ended
  kUnreadable,     // the status file is there but cannot be read (its permissions)
  kNotResponding,  // its process runs, but the status has not been rewritten for long
  kRunning,
};

// The viewed driver as its status file tells it. The indicator steps are
// those of the status file's last writing: the bars move when it is
// rewritten (a change of state, and every 10 s), not with every event.
struct ViewedDriver {
  DriverPresence presence = DriverPresence::kNotRunning;
  long pid = 0;
  std::optional<std::int64_t> started;  // seconds since 1970
  bool station_alive = false;
  std::int32_t station_tick = 0;
  std::optional<bool> link_up;  // nothing: the driver runs without a server link
  std::int32_t server_tick = 0;
  bool spool_waiting = false;  // events wait in spool or rescue files

  bool operator==(const ViewedDriver&) const = default;
};

class ViewerView {
public:
  virtual ~ViewerView() = default;
  // The driver's state, at the first look and whenever it changes.
  virtual void ShowViewed(const ViewedDriver& driver) = 0;
  // A line of the driver's log (operator.log), dated already, in the order
  // the driver wrote them.
  virtual void AppendLog(const std::string& line) = 0;
};

}  // namespace drvvzt
