// SIGTERM and SIGINT (system shutdown, logout, a service manager) turned into a
// flag and a handle an event loop can wait on, so that they lead to the same
// orderly shutdown as an accepted close, without the close-code dialog. The
// event loop watches the handle: nothing wakes the driver until a signal comes.
//
// InstallStopSignals once from the main thread; StopSignalReceived from any
// thread (the flag is a lock-free atomic, the handler touches only it and a
// write to the pipe).
#pragma once

#include "platform/wait_handle.h"

namespace drvvzt {

void InstallStopSignals();
bool StopSignalReceived();
// Forgets a received signal (tests run several shutdowns in one process).
void ClearStopSignal();
// Reports news once a stop signal has arrived; kNoWaitHandle when the pipe
// behind it could not be made (then only the flag tells). Call
// DrainStopSignal when it reported news.
WaitHandle StopSignalHandle();
void DrainStopSignal();

}  // namespace drvvzt
