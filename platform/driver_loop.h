// The event loop a driver without a window runs on, whatever the system:
// PosixEventLoop (event_loop_posix.h) on POSIX, Win32EventLoop
// (event_loop_win32.h) on Windows, each set to end Run() at a stop signal
// (stop_signals.h) as Quit() does. The program names no system's loop.
//
// For the program's main thread; InstallStopSignals() must have run.
#pragma once

#include <memory>

#include "platform/event_loop.h"
#include "platform/sys_error.h"

namespace drvvzt {

// The loop; nothing, with the failed call in error, when it cannot be made
// (its wake-up descriptor or event).
std::unique_ptr<EventLoop> MakeDriverLoop(SysError& error);

}  // namespace drvvzt
