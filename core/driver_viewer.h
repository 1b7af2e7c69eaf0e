// A window's view of a driver that runs elsewhere: another process holds the
// working directory (drvvzt.lock), perhaps a service without a desktop, and a
// window started there shows it instead of running a second driver. The
// viewer only reads what the driver keeps for onlookers, through the
// FileSystem port, and never takes the directory's lock (a driver starting at
// that moment would find it held and leave):
//  - drvvzt.status (status_file.h): whether the driver runs and how; it is
//    rewritten on every change and at least every 10 s;
//  - operator.log (operator_log.h): the log lines, appended as they come;
//    when it has been moved to operator.log.1 (the size bound, a new run:
//    a status of another pid or start) the rest of it is read there first,
//    then the new file from its start.
//
// One look at both files every kViewerLook on a timer of the event loop;
// what changed goes to the ViewerView. The driver counts as
//  - not running: no status file, or its pid is no process;
//  - not responding: its process runs, but its status has not been rewritten
//    for kStatusStaleSeconds, counted on this viewer's own tick from the age
//    the wall clock gave the status when it was first seen (so a clock set
//    while both run neither hides a hung driver nor makes a live one stale);
//  - running otherwise.
// A status that does not parse whole (no pid or no time of writing) is taken
// for a moment of writing: the last whole one stands, and it is read again.
// Files that cannot be read are said on standard error with their cause (at
// most once a minute).
//
// Not thread-safe: the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/status_file.h"
#include "core/viewer_view.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/ini_snapshot.h"
#include "platform/tick_time.h"

namespace drvvzt {

inline constexpr TickSpan kViewerLook{500};

// What a viewer is built from; every member must be given.
struct ViewerPorts {
  std::string work_dir;  // the viewed driver's working directory
  EventLoop* loop = nullptr;
  FileSystem* fs = nullptr;
  TickClock* tick = nullptr;
  WallClockNs wall_clock;
  std::function<bool(long pid)> process_exists;
};

// The real ones for a program viewing work_dir on loop.
ViewerPorts SystemViewerPorts(std::string work_dir, EventLoop& loop);

class DriverViewer {
public:
  // std::invalid_argument names a port that is not given.
  DriverViewer(ViewerView& view, ViewerPorts ports);
  ~DriverViewer();
  DriverViewer(const DriverViewer&) = delete;
  DriverViewer& operator=(const DriverViewer&) = delete;

  // One look at once, then one every kViewerLook.
  void Start();
  void Stop();
  // One look at both files.
  void Look();
  // What the view was last shown.
  const ViewedDriver& Viewed() const { return shown_; }

private:
  ViewedDriver LookAtStatus();
  void LookAtLog();
  bool Continues(const std::string& text) const;
  void Follow(const std::string& text);

  ViewerView& view_;
  const ViewerPorts ports_;
  const std::string status_path_;
  const std::string log_path_;
  const std::string previous_log_path_;
  std::unique_ptr<PollTimer> timer_;

  // The status last read whole, the file's size and time then, and the tick
  // from which its freshness counts.
  std::optional<DriverStatus> status_;
  FileInfo status_file_;
  Tick fresh_tick_ = 0;

  // The log file followed: its first line (which tells it from a later one),
  // how far it has been shown, and its size and time at that look.
  std::string log_first_line_;
  std::uint64_t log_shown_ = 0;
  std::optional<FileInfo> log_file_;
  // The status names another run than the one whose log is followed.
  bool new_run_ = false;

  bool shown_once_ = false;
  ViewedDriver shown_;
  FailureReport status_failures_;
  FailureReport log_failures_;
};

}  // namespace drvvzt
