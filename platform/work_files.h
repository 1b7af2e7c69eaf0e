// The names of the files a driver keeps in its working directory, and the
// path of one of them. Every program and tool that reads or writes them takes
// the name from here: an administrator, a package's scripts and the
// monitoring check all depend on these spellings.
//
// Constants and a pure function: thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_paths.h"

namespace drvvzt {

// The configuration ([main], [ComPorts], [ServerHost], [Razdels]).
inline constexpr char kIniFileName[] = "drvvzt.ini";
// How the driver is, for drvvzt-status and anybody outside the window.
inline constexpr char kStatusFileName[] = "drvvzt.status";
// Every serial delivery as it came, while Log=1.
inline constexpr char kRawLogFileName[] = "drvvzt.log";
// The numbered error lines ("ошибка №").
inline constexpr char kErrorLogFileName[] = "error.txt";
// Held by the running driver: one driver per working directory.
inline constexpr char kInstanceLockName[] = "drvvzt.lock";
// The lines of the window's log ("Соединение...", the port lines), dated, one
// a line, for a window that views a driver running elsewhere; the previous
// run's, or the part that passed the size bound, is the second name.
inline constexpr char kOperatorLogName[] = "operator.log";
inline constexpr char kPreviousOperatorLogName[] = "operator.log.1";
// The directory that takes the events the spool location refuses.
inline constexpr char kRescueDirName[] = "rescue";
// A Windows service's standard-error lines (a service has no console), and
// the older lines moved aside at its bound (platform/bounded_log.h).
inline constexpr char kServiceLogFileName[] = "drvvzt-service.log";

// name inside dir; name alone (the current directory) when dir is empty.
inline std::string WorkFilePath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && !IsPathSeparator(path.back())) path += '/';
  path += name;
  return path;
}

}  // namespace drvvzt
