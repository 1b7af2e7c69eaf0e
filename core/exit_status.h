// The exit statuses of the driver's programs (the window program and the
// one without a display), as service managers, package scripts and the
// README's table know them. A usage error of a tool of the driver's is
// status 2 too.
#pragma once

namespace drvvzt {

// Stopped in order; every event the station was told "OK" for was kept.
inline constexpr int kExitNothingLost = 0;
// Records could not be kept (held in memory with no disk to take them).
inline constexpr int kExitRecordsLost = 1;
// An unknown option or a malformed command line.
inline constexpr int kExitUsage = 2;
// Another driver holds this working directory (drvvzt.lock).
inline constexpr int kExitAlreadyRunning = 3;

}  // namespace drvvzt
