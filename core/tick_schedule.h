// When the driver's next tick comes. The tick does the driver's periodic work
// (the outbox's retries and counts, the station watchdog, the start-up port
// retry, drvvzt.status); an idle driver must not wake five times a second for
// nothing, so:
//  - while work is under way (events held in memory, a connection not yet
//    registered) it comes every 200 ms;
//  - otherwise it sleeps until the earliest of what falls due, at least 1 ms
//    and at most 2 s (the spool count);
//  - a packet or a change of the port or the link brings it within 200 ms,
//    as it would be on the fixed pace.
//
// Not thread-safe: the owner's thread, which runs the timer.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/poll_timer.h"
#include "platform/tick_time.h"

namespace drvvzt {

// The period of the driver's tick while something can fall due.
inline constexpr TickSpan kDriverTick{200};
// The longest the tick sleeps when nothing is under way: the spool count of
// drvvzt.status (and, with it, spool files that appeared from elsewhere).
inline constexpr TickSpan kDriverIdleTick{2000};

class TickSchedule {
public:
  TickSchedule(PollTimer& timer, TickClock& tick) : timer_(timer), tick_(tick) {}

  // The first tick comes 200 ms from now.
  void Start(std::function<void()> tick);
  void Stop();
  bool Running() const { return running_; }

  // After a tick: the next one in 200 ms while busy, else in `due` (the
  // earliest of what falls due), kept within 1 ms .. 2 s.
  void Plan(bool busy, TickSpan due);
  // Something changed: the next tick within 200 ms.
  void Soon();
  // The delay the last planning asked for.
  TickSpan NextDelay() const { return next_delay_; }

private:
  void WakeIn(TickSpan delay);

  PollTimer& timer_;
  TickClock& tick_;
  bool running_ = false;
  std::uint32_t next_at_ = 0;
  TickSpan next_delay_ = kDriverTick;
};

}  // namespace drvvzt
