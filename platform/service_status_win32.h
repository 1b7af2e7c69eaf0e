// What the driver tells the Windows service control manager while it runs as
// a service (system_service_win32.cpp); system_notify_win32.cpp calls these.
// Outside a service they do nothing. For *_win32.cpp files only; any thread.
#pragma once

namespace drvvzt::platform_detail {

// Start-up is over: SERVICE_RUNNING.
void ServiceRunning();
// The orderly stop has begun: SERVICE_STOP_PENDING, with checkpoints.
void ServiceStopping();

}  // namespace drvvzt::platform_detail
