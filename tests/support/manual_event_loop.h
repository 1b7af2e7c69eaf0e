// An event loop the test turns by hand: its timers are ManualPollTimers the
// test fires, and the calls posted to it (from any thread: the server link's
// reports, the outbox's acknowledgements) wait in a queue until the test runs
// them. Nothing runs by itself, so a test sees every step in order.
//
// Thread use: Post() and Quit() from any thread; everything else on the test's
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"
#include "tests/support/manual_poll_timer.h"

namespace drvvzt::testing {

class ManualEventLoop final : public EventLoop {
public:
  // The timer handed out stops when its owner drops it; the test keeps
  // reaching it through Timer() for as long as the loop lives.
  std::unique_ptr<PollTimer> NewTimer() override;
  void Post(Call call) override;
  // Runs posted calls (waiting for more) until Quit().
  void Run() override;
  void Quit() override;

  // The timers in the order they were made.
  std::size_t TimerCount() const { return timers_.size(); }
  ManualPollTimer& Timer(std::size_t index) { return *timers_.at(index); }

  // Runs the calls posted so far, and those they post; how many ran.
  std::size_t RunPosted();
  // Waits until at least `count` calls wait, then runs them; false when they
  // did not come within the limit.
  bool RunPostedOnce(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t PostedCount() const;

private:
  std::vector<std::shared_ptr<ManualPollTimer>> timers_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Call> calls_;  // guarded by mutex_
  bool quit_ = false;       // guarded by mutex_
};

}  // namespace drvvzt::testing
