// Telling the service manager how the driver is.
//  - POSIX (system_notify_posix.cpp): systemd hears READY=1 once start-up has
//    finished, STOPPING=1 at shut-down, and WATCHDOG=1 from the event loop
//    while it turns. Without NOTIFY_SOCKET (not started by systemd) every
//    call does nothing.
//  - Windows (system_notify_win32.cpp): the service control manager hears
//    SERVICE_RUNNING and SERVICE_STOP_PENDING while the program runs as a
//    service (system_service.h); in a console nobody is told. There is no
//    watchdog.
//
// The calls belong to the event loop's thread.
#pragma once

#include <memory>

#include "platform/event_loop.h"
#include "platform/poll_timer.h"

namespace drvvzt {

void NotifyReady();
void NotifyStopping();

// Sends WATCHDOG=1 at half the interval systemd asks for, from a timer of the
// driver's event loop: a loop that hangs stops the keep-alives and systemd
// restarts the driver. Does nothing when systemd asks for no watchdog.
class WatchdogKeepAlive final {
public:
  explicit WatchdogKeepAlive(EventLoop& loop);
  WatchdogKeepAlive(const WatchdogKeepAlive&) = delete;
  WatchdogKeepAlive& operator=(const WatchdogKeepAlive&) = delete;

private:
  std::unique_ptr<PollTimer> timer_;
};

}  // namespace drvvzt
