// systemd notifications through libsystemd's sd_notify.
#include "platform/system_notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace drvvzt {

void NotifyReady() { sd_notify(0, "READY=1"); }

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

WatchdogKeepAlive::WatchdogKeepAlive(EventLoop& loop) {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  // The interval arrives in microseconds; dividing by 2000 gives half of it in milliseconds, so
  // 30000000 µs gives 15000 ms. The floor of 1 ms covers intervals under 2 ms.
  const std::uint64_t half_ms = std::max<std::uint64_t>(usec / 2000, 1);
  timer_ = loop.NewTimer();
  timer_->Start(static_cast<std::uint32_t>(std::min<std::uint64_t>(half_ms, UINT32_MAX)),
                [] { sd_notify(0, "WATCHDOG=1"); });
}

}  // namespace drvvzt
