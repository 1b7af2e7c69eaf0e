// The tick's schedule; see tick_schedule.h.
#include "core/tick_schedule.h"

#include <algorithm>
#include <utility>

#include "platform/tick_time.h"

namespace drvvzt {

void TickSchedule::Start(std::function<void()> tick) {
  timer_.Start(0, std::move(tick));
  running_ = true;
  WakeIn(kDriverTickMs);
}

void TickSchedule::Stop() {
  running_ = false;
  timer_.Stop();
}

void TickSchedule::Plan(bool busy, std::uint32_t due_ms) {
  if (!running_) return;
  WakeIn(busy ? kDriverTickMs : std::clamp<std::uint32_t>(due_ms, 1, kDriverIdleTickMs));
}

void TickSchedule::Soon() {
  if (!running_) return;
  // Already due within 200 ms: an earlier wake-up would only add one.
  if (DeadlinePassed(tick_.NowTick() + kDriverTickMs, next_at_)) return;
  WakeIn(kDriverTickMs);
}

void TickSchedule::WakeIn(std::uint32_t delay_ms) {
  next_delay_ms_ = delay_ms;
  next_at_ = tick_.NowTick() + delay_ms;
  timer_.WakeIn(delay_ms);
}

}  // namespace drvvzt
