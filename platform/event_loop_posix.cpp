// The driver's own event loop: ppoll over the wake-up eventfd, the stop
// signals' pipe and the descriptors the timers watch, with the time left to
// the earliest deadline as its timeout.
#include "platform/event_loop_posix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/loop_failures.h"
#include "platform/stop_signals.h"

namespace drvvzt {
namespace {

// After a wait that failed for a reason that may well come back at once (no
// memory), the loop catches its breath instead of spinning.
constexpr auto kPauseAfterFailedWait = std::chrono::milliseconds(10);

FailureReport& WaitFailures() {
  static FailureReport failures(Severity::kError, "the driver's event loop could not wait");
  return failures;
}

timespec TimeLeft(std::chrono::steady_clock::duration left) {
  if (left < left.zero()) left = left.zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds.count());
  ts.tv_nsec = static_cast<long>(nanoseconds.count());
  return ts;
}

}  // namespace

// A PollTimer whose state lives in the loop, so that the loop can see every
// deadline and watched descriptor without asking each timer.
class PosixEventLoop::Timer final : public PollTimer {
public:
  Timer(PosixEventLoop& loop, std::uint64_t id) : loop_(loop), id_(id) { loop_.timers_[id_]; }
  ~Timer() override { loop_.timers_.erase(id_); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start(std::uint32_t period_ms, std::function<void()> tick) override {
    TimerState& state = State();
    state.tick = std::move(tick);
    state.period_ms = period_ms;
    state.wake_at.reset();
    state.next_period.reset();
    if (period_ms > 0) state.next_period = Clock::now() + std::chrono::milliseconds(period_ms);
  }

  void WakeIn(std::uint32_t delay_ms) override {
    TimerState& state = State();
    if (!state.tick) return;
    state.wake_at = Clock::now() + std::chrono::milliseconds(delay_ms);
  }

  void CancelWake() override { State().wake_at.reset(); }

  void Stop() override {
    TimerState& state = State();
    state.tick = nullptr;
    state.period_ms = 0;
    state.next_period.reset();
    state.wake_at.reset();
    state.arrival_fd = -1;
  }

  bool WatchArrivals(WaitHandle handle) override {
    State().arrival_fd = handle < 0 ? -1 : static_cast<int>(handle);
    return true;
  }

private:
  TimerState& State() { return loop_.timers_.at(id_); }

  PosixEventLoop& loop_;
  const std::uint64_t id_;
};

PosixEventLoop::PosixEventLoop() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) error_ = SysError::Of(errno, "eventfd", "");
}

PosixEventLoop::~PosixEventLoop() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::unique_ptr<PollTimer> PosixEventLoop::NewTimer() {
  return std::make_unique<Timer>(*this, next_timer_id_++);
}

void PosixEventLoop::Post(Call call) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(call));
  }
  Wake();
}

void PosixEventLoop::Quit() {
  quit_.store(true);
  Wake();
}

void PosixEventLoop::QuitOnStopSignal() { quit_on_stop_signal_ = true; }

void PosixEventLoop::Wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and a full counter wakes the loop already.
  (void)!::write(wake_fd_, &one, sizeof one);
}

void PosixEventLoop::Run() {
  if (wake_fd_ < 0) return;
  for (;;) {
    RunPosted();
    if (Ending()) return;
    WaitForNews(NextDeadline());
    if (Ending()) return;
    DispatchDue();
  }
}

// The calls posted before the Quit() or the signal still run: the last
// acknowledgements, the last lines of the link.
bool PosixEventLoop::Ending() {
  const bool asked = quit_.exchange(false) || (quit_on_stop_signal_ && StopSignalReceived());
  if (asked) RunPosted();
  return asked;
}

PosixEventLoop::TimerState* PosixEventLoop::Find(std::uint64_t id) {
  const auto found = timers_.find(id);
  return found == timers_.end() ? nullptr : &found->second;
}

// Taken as a whole: calls posted while these run wait for the next turn,
// which the eventfd brings at once.
void PosixEventLoop::RunPosted() {
  std::deque<Call> calls;
  {
    std::lock_guard lock(posted_mutex_);
    calls.swap(posted_);
  }
  for (const Call& call : calls) RunSurviving(call, PostedCallFailures());
}

std::optional<PosixEventLoop::Clock::time_point> PosixEventLoop::NextDeadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [id, state] : timers_) {
    if (!state.tick) continue;
    for (const auto& at : {state.wake_at, state.next_period}) {
      if (at && (!earliest || *at < *earliest)) earliest = at;
    }
  }
  return earliest;
}

// Sleeps until the deadline or news on a descriptor, then serves the
// descriptors that have news: the wake-up counter, the stop signals' pipe,
// and each watching timer with a tick.
void PosixEventLoop::WaitForNews(std::optional<Clock::time_point> deadline) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> owners;  // the timer of each watched descriptor
  fds.push_back({wake_fd_, POLLIN, 0});
  const WaitHandle stop = quit_on_stop_signal_ ? StopSignalHandle() : kNoWaitHandle;
  if (stop != kNoWaitHandle) fds.push_back({static_cast<int>(stop), POLLIN, 0});
  const std::size_t first_arrival = fds.size();
  for (const auto& [id, state] : timers_) {
    if (!state.tick || state.arrival_fd < 0) continue;
    fds.push_back({state.arrival_fd, POLLIN, 0});
    owners.push_back(id);
  }

  timespec left{};
  if (deadline) left = TimeLeft(*deadline - Clock::now());
  const int ready = ::ppoll(fds.data(), fds.size(), deadline ? &left : nullptr, nullptr);
  if (ready < 0) {
    const int saved = errno;
    if (saved == EINTR) return;  // a signal: its pipe tells at the next turn
    WaitFailures().Failed(SysError::Of(saved, "ppoll", "").Text());
    std::this_thread::sleep_for(kPauseAfterFailedWait);
    return;
  }
  if (ready == 0) return;

  if (fds[0].revents != 0) {
    std::uint64_t count = 0;
    // Non-blocking: nothing to read only means another turn took it.
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  if (stop != kNoWaitHandle && fds[1].revents != 0) DrainStopSignal();

  for (std::size_t i = first_arrival; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (quit_.load()) return;
    TimerState* state = Find(owners[i - first_arrival]);
    // An earlier tick of this turn may have stopped the timer or moved its watch.
    if (state == nullptr || !state->tick || state->arrival_fd != fds[i].fd) continue;
    if ((fds[i].revents & POLLNVAL) != 0) {
      // Closed while still watched: it would report POLLNVAL at every turn.
      Report(Severity::kError, "event loop: descriptor " + std::to_string(fds[i].fd) +
                                   " was closed while watched; no longer watched");
      state->arrival_fd = -1;
      continue;
    }
    const std::function<void()> tick = state->tick;  // the tick may stop or restart its timer
    RunSurviving(tick, TimerTickFailures());
  }
}

// The timers whose wake-up or period has come, earliest deadline first.
void PosixEventLoop::DispatchDue() {
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<Clock::time_point, std::uint64_t>> due;
  for (const auto& [id, state] : timers_) {
    if (!state.tick) continue;
    std::optional<Clock::time_point> earliest;
    for (const auto& at : {state.wake_at, state.next_period}) {
      if (at && *at <= now && (!earliest || *at < *earliest)) earliest = at;
    }
    if (earliest) due.emplace_back(*earliest, id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [at, id] : due) {
    if (quit_.load()) return;
    TimerState* state = Find(id);
    if (state == nullptr || !state->tick) continue;
    // An earlier tick of this turn may have moved or dropped the deadline.
    bool fire = false;
    if (state->wake_at && *state->wake_at <= now) {
      state->wake_at.reset();
      fire = true;
    }
    if (state->next_period && *state->next_period <= now) {
      const auto period = std::chrono::milliseconds(state->period_ms);
      *state->next_period += period;
      // Ticks missed while the thread was held up are not made up for.
      if (*state->next_period <= now) state->next_period = now + period;
      fire = true;
    }
    if (!fire) continue;
    const std::function<void()> tick = state->tick;
    RunSurviving(tick, TimerTickFailures());
  }
}

}  // namespace drvvzt
