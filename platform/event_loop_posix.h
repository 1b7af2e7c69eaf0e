// The driver's own event loop on POSIX systems: one thread sleeping in ppoll
// until the earliest timer falls due or a watched descriptor reports news.
// What wakes it:
//   - its timers: a period, a one-shot wake-up, arrivals on a watched
//     descriptor (the serial device's arrival descriptor);
//   - calls posted from other threads: an eventfd is written, the loop runs
//     them in the order they were posted;
//   - Quit(), from any thread;
//   - after QuitOnStopSignal(), SIGTERM and SIGINT (platform/stop_signals.h),
//     which end Run() as Quit() does.
// Run() returns once the calls posted before the Quit() or the signal have run.
// With nothing due it sleeps without a timeout: an idle driver costs the
// wake-ups its own timers ask for and nothing else.
//
// A tick or a posted call that throws is reported (platform/loop_failures.h)
// and the loop goes on.
//
// Thread use: as EventLoop says. Run() must not be called from inside itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/event_loop.h"
#include "platform/poll_timer.h"
#include "platform/sys_error.h"

namespace drvvzt {

class PosixEventLoop final : public EventLoop {
public:
  PosixEventLoop();
  ~PosixEventLoop() override;
  PosixEventLoop(const PosixEventLoop&) = delete;
  PosixEventLoop& operator=(const PosixEventLoop&) = delete;

  // The failed call when the loop's wake-up descriptor could not be made;
  // such a loop cannot run (Run() returns at once).
  const std::optional<SysError>& Error() const { return error_; }

  // The timer must not outlive the loop.
  std::unique_ptr<PollTimer> NewTimer() override;
  void Post(Call call) override;
  // Turns until Quit() (or a stop signal, see QuitOnStopSignal). A Quit()
  // that came before Run() ends it at once; each Quit() ends one Run().
  void Run() override;
  void Quit() override;

  // From now on a stop signal ends Run() as Quit() does; a signal received
  // before Run() ends it at once. InstallStopSignals() must have run.
  void QuitOnStopSignal();

private:
  class Timer;
  using Clock = std::chrono::steady_clock;

  struct TimerState {
    std::function<void()> tick;
    std::uint32_t period_ms = 0;
    std::optional<Clock::time_point> next_period;
    std::optional<Clock::time_point> wake_at;
    int arrival_fd = -1;
  };

  TimerState* Find(std::uint64_t id);
  void RunPosted();
  bool Ending();
  std::optional<Clock::time_point> NextDeadline() const;
  void WaitForNews(std::optional<Clock::time_point> deadline);
  void DispatchDue();
  void Wake();

  std::optional<SysError> error_;
  int wake_fd_ = -1;
  std::atomic<bool> quit_{false};
  bool quit_on_stop_signal_ = false;

  // Posted calls: the only state other threads touch.
  std::mutex posted_mutex_;
  std::deque<Call> posted_;  // guarded by posted_mutex_

  // The loop's thread only. Keyed by creation, so a timer dropped by another
  // one's tick is simply not found any more.
  std::map<std::uint64_t, TimerState> timers_;
  std::uint64_t next_timer_id_ = 1;
};

}  // namespace drvvzt
