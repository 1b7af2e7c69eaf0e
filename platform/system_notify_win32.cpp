// The service manager's notifications on Windows: the service control
// manager hears them while the program runs as a service
// (service_status_win32.h); a program in a console tells nobody. There is no
// watchdog: the manager's recovery acts when the process ends.
#include "platform/service_status_win32.h"
#include "platform/system_notify.h"

namespace drvvzt {

void NotifyReady() { platform_detail::ServiceRunning(); }

void NotifyStopping() { platform_detail::ServiceStopping(); }

WatchdogKeepAlive::WatchdogKeepAlive(EventLoop&) {}

}  // namespace drvvzt
