// The driver without a window, on the system's own event loop
// (platform/driver_loop.h): no toolkit at all. It is all of the drvvzt
// program, and what the window program does where there is no display.
#pragma once

#include <cstdint>
#include <functional>

namespace drvvzt {

// Runs the driver in the current directory, whose lock the caller holds,
// until a stop signal (SIGTERM or SIGINT; on Windows Ctrl-C, Ctrl-Break, the
// console closed, log-off, shut-down or the service manager's stop); tells
// the service manager (systemd, or Windows' service control manager) when it
// is ready and when it stops. The program's exit status
// (shell/driver_program.h).
int RunHeadless();

// RunHeadless once the lock on the current directory is held; where another
// driver holds it, says texts::kAlreadyRunning on standard error and gives
// kExitAlreadyRunning. What the drvvzt program (and its service) runs.
int RunHeadlessInWorkingDirectory();

// The bound of the service's log file (drvvzt-service.log): past it the file
// becomes drvvzt-service.log.1 and a new one starts.
inline constexpr std::uint64_t kServiceLogBytes = 1024 * 1024;

// Runs run() as a Windows service (platform/system_service.h), its lines on
// standard error going to drvvzt-service.log in the current directory
// instead; the exit status run() gave, or kExitCannotRun when the program
// could not run as a service (said on standard error).
int RunAsHeadlessService(const std::function<int()>& run);

}  // namespace drvvzt
