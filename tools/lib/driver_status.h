// The driver's status file ("drvvzt.status" in its working directory) read
// from disk, and the monitoring check made of it for drvvzt-status.
//
// The file's format, its writer and its reader are the driver's own
// (core/status_file.h). The driver rewrites the file whenever something
// changes and at least every 10 s, so its age tells whether the driver still
// runs.
//
// The evaluation takes "now" and the process probe from its caller, so a test
// sets the clock and the process table it wants. Everything here is pure apart
// from ReadStatusDirectory, and every call is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_file.h"

namespace drvvzt::tools {

// One directory's status file as found on disk.
struct StatusReading {
  std::string dir;
  bool readable = false;
  std::string error;  // why not: the call, the path and the reason
  StatusText content;
  std::optional<std::int64_t> mtime;  // the file's modification time
};

StatusReading ReadStatusDirectory(const std::string& dir);

// Limits in seconds.
struct StatusThresholds {
  std::int64_t stale = 30;
  std::int64_t link_down_warning = 60;
  std::int64_t link_down_critical = 300;
  std::int64_t spool_age_warning = 600;
  std::int64_t spool_age_critical = 3600;
  std::int64_t silence_warning = 600;
  std::int64_t silence_critical = 3600;
};

// The monitoring-plugin exit statuses.
enum class CheckState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

std::string_view CheckStateName(CheckState state);  // "OK", "WARNING", ...
// The graver of two states: OK < WARNING < UNKNOWN < CRITICAL. A driver known to
// be in trouble outranks one that cannot be judged, so one missing directory
// among several does not hide a critical one.
CheckState Worse(CheckState a, CheckState b);

struct Finding {
  CheckState state = CheckState::kOk;
  std::string text;
};

struct StatusCheck {
  std::string dir;
  CheckState state = CheckState::kOk;
  std::vector<Finding> findings;     // what is wrong, worst first
  std::vector<std::string> summary;  // readable lines: driver, station, server, spool
  std::string perfdata;              // "label=value[unit];warn;crit ..."
};

// True when a process with this id exists.
using ProcessProbe = std::function<bool(long pid)>;

StatusCheck EvaluateStatus(const StatusReading& reading, const StatusThresholds& limits,
                           std::int64_t now, const ProcessProbe& process_exists);

// "45 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string DurationText(std::int64_t seconds);

// The plugin output for the checks of one or more directories: the first line
// "DRVVZT <STATE> - ..." (with performance data after "|" for one directory),
// then a block per directory.
std::string CheckReport(const std::vector<StatusCheck>& checks);
CheckState OverallState(const std::vector<StatusCheck>& checks);

}  // namespace drvvzt::tools
