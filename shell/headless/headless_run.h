// The driver without a window, on its own event loop (platform/
// event_loop_posix.h): no toolkit at all. It is all of the drvvzt program, and
// what the window program does where there is no display.
#pragma once

namespace drvvzt {

// Runs the driver in the current directory, whose lock the caller holds,
// until SIGTERM or SIGINT; tells systemd READY=1, WATCHDOG=1 and STOPPING=1
// where it asks. The program's exit status (shell/driver_program.h).
int RunHeadless();

}  // namespace drvvzt
