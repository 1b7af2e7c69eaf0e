// The ticks that drive the serial component's poll (and the driver's periodic
// work). An event loop makes them (event_loop.h): the driver's own loop, the
// Qt window's, the Win32 window's; tests drive a hand-driven one
// (tests/support/manual_poll_timer.h).
//
// The owner asks for ticks on the thread that runs the loop, so the station
// code stays free of any toolkit. A tick comes by the period, when the watched device reports new
// bytes, or when a wake-up asked for falls due. The serial component runs
// without a period, so an idle line costs no wake-ups at all. Calls are made
// from that one thread only; none of the calls here is thread-safe.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/wait_handle.h"

namespace drvvzt {

class PollTimer {
public:
  virtual ~PollTimer() = default;
  // From now on tick runs on the caller's thread every period_ms milliseconds
  // (0: never by the period), at every arrival on the watched descriptor and
  // when a wake-up falls due. Replaces an earlier period and callback and
  // drops a pending wake-up.
  virtual void Start(std::uint32_t period_ms, std::function<void()> tick) = 0;
  // One tick after delay_ms milliseconds (0: as soon as the thread is idle),
  // replacing a wake-up still pending. Nothing while stopped.
  virtual void WakeIn(std::uint32_t delay_ms) = 0;
  // Drops the pending wake-up; arrivals still tick.
  virtual void CancelWake() = 0;
  // No more ticks after this returns, from the period, wake-ups or arrivals.
  // Stopping a stopped timer does nothing.
  virtual void Stop() = 0;
  // Also tick as soon as the handle reports news (the serial device's newly
  // arrived bytes); kNoWaitHandle stops watching. False when this timer
  // cannot watch handles: its owner must then ask for wake-ups at its own pace.
  virtual bool WatchArrivals(WaitHandle handle) = 0;
};

}  // namespace drvvzt
