// A poll timer that ticks only when the test or tool says so: Fire() stands
// for the period or an arrival, FireWake() for the wake-up falling due.
// Not thread-safe: one test thread drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "platform/poll_timer.h"

namespace drvvzt {

// Ticks only when the test or tool says so: Fire() stands for the period or an
// arrival, FireWake() for the wake-up falling due.
class ManualPollTimer final : public PollTimer {
public:
  // can_watch false plays a timer that cannot watch descriptors.
  explicit ManualPollTimer(bool can_watch = true) : can_watch_(can_watch) {}

  void Start(std::uint32_t period_ms, std::function<void()> tick) override {
    period_ms_ = period_ms;
    tick_ = std::move(tick);
    wake_in_.reset();
    ++starts_;
  }
  void WakeIn(std::uint32_t delay_ms) override {
    if (tick_) wake_in_ = delay_ms;
  }
  void CancelWake() override { wake_in_.reset(); }
  void Stop() override {
    tick_ = nullptr;
    wake_in_.reset();
    watched_ = kNoWaitHandle;
  }
  bool WatchArrivals(WaitHandle handle) override {
    watched_ = can_watch_ ? handle : kNoWaitHandle;
    return can_watch_;
  }

  bool Running() const { return static_cast<bool>(tick_); }
  // 0: no period, ticks come from arrivals and wake-ups only.
  std::uint32_t PeriodMs() const { return period_ms_; }
  // The delay of the pending wake-up as it was asked for; empty when none is.
  std::optional<std::uint32_t> WakeDelay() const { return wake_in_; }
  WaitHandle Watched() const { return watched_; }
  // How often Start was called: shows a restart.
  int Starts() const { return starts_; }

  // Runs one tick as the period or an arrival would; false when the timer is
  // stopped.
  bool Fire() {
    if (!tick_) return false;
    // A copy, so that a tick which stops or restarts the timer stays valid.
    auto tick = tick_;
    tick();
    return true;
  }
  // Runs the pending wake-up's tick; false when none is pending.
  bool FireWake() {
    if (!wake_in_) return false;
    wake_in_.reset();
    return Fire();
  }

private:
  std::function<void()> tick_;
  std::optional<std::uint32_t> wake_in_;
  std::uint32_t period_ms_ = 0;
  WaitHandle watched_ = kNoWaitHandle;
  bool can_watch_;
  int starts_ = 0;
};

}  // namespace drvvzt
