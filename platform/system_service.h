// Running the program as a service of the system's service manager where the
// system has a mode of its own for that:
//  - Windows (system_service_win32.cpp): the service control manager starts
//    the program ("drvvzt.exe --service ..."), which hands its main thread to
//    the manager's dispatcher (StartServiceCtrlDispatcherW); the body runs
//    on the service's own thread. The manager hears START_PENDING at once,
//    RUNNING at NotifyReady(), STOP_PENDING at NotifyStopping() or when it
//    asks for the stop itself (stop, shut-down, pre-shut-down: each raises
//    the stop signal, stop_signals.h), with a checkpoint every second while
//    either is pending, and STOPPED with the body's exit status at the end.
//  - POSIX (system_service_posix.cpp): none. systemd runs the program as it
//    is and hears from it through system_notify.h.
//
// For the program's main thread.
#pragma once

#include <functional>
#include <optional>

namespace drvvzt {

// Whether this system has a service mode (a usage error elsewhere).
bool HasServiceMode();

// Runs body as the service and returns its result once the service has
// stopped; nothing, after reporting why on standard error, when the program
// cannot run as a service (not started by the service control manager; no
// service mode on this system).
std::optional<int> RunAsService(const std::function<int()>& body);

}  // namespace drvvzt
