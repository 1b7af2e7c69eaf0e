// The tick's schedule; see tick_schedule.h.
#include "core/tick_schedule.h"

#include <algorithm>
#include <utility>

#include "platform/tick_time.h"

namespace drvvzt {

void TickSchedule::Start(std::function<void()> tick) {
  timer_.Start(0, std::move(tick));
  running_ = true;
  WakeIn(kDriverTick);
}

void TickSchedule::Stop() {
  running_ = false;
  timer_.Stop();
}

void TickSchedule::Plan(bool busy, TickSpan due) {
  if (!running_) return;
  WakeIn(busy ? kDriverTick : std::clamp(due, TickSpan(1), kDriverIdleTick));
}

void TickSchedule::Soon() {
  if (!running_) return;
  // Already due within 200 ms: an earlier wake-up would only add one.
  if (DeadlinePassed(TickAfter(tick_.NowTick(), kDriverTick), next_at_)) return;
  WakeIn(kDriverTick);
}

void TickSchedule::WakeIn(TickSpan delay) {
  next_delay_ = delay;
  next_at_ = TickAfter(tick_.NowTick(), delay);
  timer_.WakeIn(TimerMs(delay));
}

}  // namespace drvvzt
