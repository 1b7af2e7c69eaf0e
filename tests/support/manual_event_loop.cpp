// The hand-turned event loop; see manual_event_loop.h.
#include "tests/support/manual_event_loop.h"

#include <utility>

namespace drvvzt::testing {
namespace {

// What the owner holds: the loop keeps the timer itself for the test.
class TimerHandle final : public PollTimer {
public:
  // Shares the ManualPollTimer with timers_, so Timer() still reaches it after the owner drops
  // this handle.
  explicit TimerHandle(std::shared_ptr<ManualPollTimer> timer) : timer_(std::move(timer)) {}
  // Dropping the handle stops the shared timer, so the test cannot fire a tick into an owner that
  // is gone.
  ~TimerHandle() override { timer_->Stop(); }
  void Start(std::uint32_t period_ms, std::function<void()> tick) override {
    timer_->Start(period_ms, std::move(tick));
  }
  void WakeIn(std::uint32_t delay_ms) override { timer_->WakeIn(delay_ms); }
  void CancelWake() override { timer_->CancelWake(); }
  void Stop() override { timer_->Stop(); }
  bool WatchArrivals(WaitHandle handle) override { return timer_->WatchArrivals(handle); }

private:
  std::shared_ptr<ManualPollTimer> timer_;
};

}  // namespace

std::unique_ptr<PollTimer> ManualEventLoop::NewTimer() {
  // timers_ has no lock; NewTimer belongs on the test's thread.
  timers_.push_back(std::make_shared<ManualPollTimer>());
  return std::make_unique<TimerHandle>(timers_.back());
}

void ManualEventLoop::Post(Call call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Wakes Run and RunPostedOnce waiting on posted_.
  posted_.notify_all();
}

void ManualEventLoop::Run() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      // Quit wins over waiting calls: they stay queued when Run returns.
      posted_.wait(lock, [this] { return quit_ || !calls_.empty(); });
      if (quit_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    // Runs outside the lock, so a call may Post again without deadlocking.
    call();
  }
}

void ManualEventLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  posted_.notify_all();
}

std::size_t ManualEventLoop::RunPosted() {
  std::size_t ran = 0;
  for (;;) {
    Call call;
    {
      std::lock_guard lock(mutex_);
      // The queue is rechecked each round, so calls posted by the calls that ran run in this same
      // pass.
      if (calls_.empty()) return ran;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
    ++ran;
  }
}

bool ManualEventLoop::RunPostedOnce(std::size_t count, std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    // False when fewer than count calls wait at the limit; otherwise RunPosted runs every waiting
    // call, possibly more than count.
    if (!posted_.wait_for(lock, limit, [&] { return calls_.size() >= count; })) return false;
  }
  RunPosted();
  return true;
}

std::size_t ManualEventLoop::PostedCount() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

}  // namespace drvvzt::testing
