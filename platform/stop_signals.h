// The system's requests to stop turned into a flag and a handle an event loop
// can wait on, so that they lead to the same orderly shutdown as an accepted
// close, without the close-code dialog. The event loop watches the handle:
// nothing wakes the driver until a request comes.
//
//  - POSIX (stop_signals_posix.cpp): SIGTERM and SIGINT (system shutdown,
//    logout, a service manager, Ctrl-C);
//  - Windows (stop_signals_win32.cpp): the console's control events: Ctrl-C,
//    Ctrl-Break, the console window closed, log-off and shut-down. For the
//    last three Windows ends the process as soon as the handler returns, so
//    the handler raises the stop and then waits for the program to finish
//    its shutdown and exit (Windows gives it a few seconds, then ends it
//    anyway). A service ignores log-off: another user's session ending is
//    nothing to it (StopOnLogOff).
//
// RaiseStop is a stop asked for by other means (the service control
// manager's stop control): the same as a signal.
//
// InstallStopSignals once from the main thread; the rest from any thread (the
// flag is a lock-free atomic, the handler touches only it and the handle).
#pragma once

#include "platform/wait_handle.h"

namespace drvvzt {

void InstallStopSignals();
bool StopSignalReceived();
void RaiseStop();
// Forgets a received signal (tests run several shutdowns in one process).
void ClearStopSignal();
// Reports news once a stop signal has arrived; kNoWaitHandle when the pipe
// or event behind it could not be made (then only the flag tells). Call
// DrainStopSignal when it reported news.
WaitHandle StopSignalHandle();
void DrainStopSignal();
// Whether a log-off stops the program (Windows; the default): false for a
// service. Nothing on POSIX, where the session's end is a SIGTERM or SIGHUP
// of its own processes only.
void StopOnLogOff(bool stop);

}  // namespace drvvzt
