// Whether the station is alive: a whole packet within the watchdog interval
// (Attention of [main]) is its sign of life. The silence is measured on the
// monotonic tick, never on the date-time clock: a wall clock stepped forward
// (NTP, an operator) must not raise a false "silent", nor one set back keep a
// silent station green. Deliveries that are not a whole packet are counted:
// they are the sign of a noisy line.
//
// What an administrator hears on standard error: the station turning silent,
// alive again (the first verdict at start-up is no news), and the fragments,
// at most once a minute.
//
// Not thread-safe: the owner's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/tick_time.h"

namespace drvvzt {

class StationWatchdog {
public:
  explicit StationWatchdog(TickClock& tick) : tick_(tick), monotonic_(tick) {}

  // The interval, in days as drvvzt.ini gives it (negative counts as 0).
  void SetInterval(double attention_days);
  std::uint64_t IntervalMs() const { return interval_ms_; }
  // Silence is counted from now (start-up), the verdict "not alive" until judged.
  void Restart();
  void PacketSeen();
  void FragmentSeen();

  // The verdict now; true when it changed.
  bool Judge();
  bool Alive() const { return alive_; }
  // The verdict as it stands now, whether or not Judge() has taken it yet
  // (the status written at the end of start-up comes before the first tick).
  bool HeardWithinInterval();
  // While alive: the time until the verdict turns, just past the interval.
  TickSpan UntilSilent();
  std::size_t Fragments() const { return fragments_; }

private:
  TickClock& tick_;
  WideTick monotonic_;
  std::uint64_t interval_ms_ = 0;
  std::uint64_t last_packet_ms_ = 0;  // monotonic_ at the last whole packet (or the start)
  bool alive_ = false;
  bool judged_ = false;  // the first verdict at start-up is no news

  std::size_t fragments_ = 0;
  std::size_t fragments_unreported_ = 0;
  bool fragments_reported_ = false;
  std::uint32_t last_fragment_report_tick_ = 0;
};

}  // namespace drvvzt
