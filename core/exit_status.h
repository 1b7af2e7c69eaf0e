// The exit statuses of the driver's programs (drvvzt, the driver without a
// window, and drvvzt-window), as service managers, package scripts and the
// README's table know them. A usage error of a tool of the driver's is
// status 2 too.
#pragma once

namespace drvvzt {

// Stopped in order; every event the station was told "OK" for was kept.
inline constexpr int kExitNothingLost = 0;
// Records could not be kept (held in memory with no disk to take them).
inline constexpr int kExitRecordsLost = 1;
// The driver could not run at all (its event loop could not be made); the
// cause is on standard error.
inline constexpr int kExitCannotRun = 1;
// An unknown option or a malformed command line.
inline constexpr int kExitUsage = 2;
// Another driver holds this working directory (drvvzt.lock), or its lock
// file could not be made. (drvvzt-window on a display opens a viewer of
// that driver instead, unless a service manager started it.)
inline constexpr int kExitAlreadyRunning = 3;
// A window that viewed a driver running elsewhere was closed; the driver
// runs on.
inline constexpr int kExitViewerClosed = 0;

}  // namespace drvvzt
