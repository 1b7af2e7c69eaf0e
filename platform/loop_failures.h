// A timer's tick or a call handed to an event loop that throws must not end
// the loop: the driver's thread would stop serving the station. Every loop
// (the driver's own, the Qt window's) runs its steps through here, so the
// cause reaches standard error the same way whichever loop runs, at most once
// a minute per kind with the number passed over.
//
// Thread-safe.
#pragma once

#include <functional>

#include "platform/diagnostics.h"

namespace drvvzt {

// Shared by every timer of every loop: one failing tick repeats at every poll.
FailureReport& TimerTickFailures();
// Calls handed over from other threads (EventLoop::Post).
FailureReport& PostedCallFailures();

// Runs step; an exception it throws is reported to failures and goes no further.
void RunSurviving(const std::function<void()>& step, FailureReport& failures);

}  // namespace drvvzt
