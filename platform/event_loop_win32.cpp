// The Win32 event loop; see event_loop_win32.h.
//
// Deadlines are kept on the steady clock (QueryPerformanceCounter), so that
// a fragment's deadline is not rounded to the 15.6 ms of the tick count; the
// wait itself is rounded up to whole milliseconds, so the loop never wakes
// before a deadline and spins.
#include "platform/event_loop_win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/stop_signals.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using Clock = std::chrono::steady_clock;

// The most handles one wait takes, less the loop's own event and the stop
// signals' one.
constexpr std::size_t kMostWatched = MAXIMUM_WAIT_OBJECTS - 2;

FailureReport& TickFailures() {
  static FailureReport failures(Severity::kError, "timer tick failed");
  return failures;
}

FailureReport& CallFailures() {
  static FailureReport failures(Severity::kError, "posted call failed");
  return failures;
}

// One timer as the loop sees it. Touched on the loop's thread only.
struct TimerState {
  std::function<void()> tick;  // empty while stopped
  std::uint32_t period_ms = 0;
  Clock::time_point next_period;
  std::optional<Clock::time_point> wake;
  HANDLE watched = nullptr;

  // The earliest moment this timer is due by time; nothing when it is not.
  std::optional<Clock::time_point> Due() const {
    if (!tick) return std::nullopt;
    std::optional<Clock::time_point> due = wake;
    if (period_ms > 0 && (!due || next_period < *due)) due = next_period;
    return due;
  }
};

void RunGuarded(const std::function<void()>& call, FailureReport& failures) {
  try {
    call();
  } catch (...) {
    failures.Caught();
  }
}

}  // namespace

struct Win32EventLoop::State {
  // Set by Post() and Quit(): the loop looks at its queue and its stop flag.
  HANDLE wake_up = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::optional<SysError> error =
      wake_up == nullptr ? std::optional(platform_detail::LastError("CreateEventW", "")) : std::nullopt;
  std::atomic<bool> quit{false};
  bool quit_on_stop_signal = false;  // loop thread only
  std::mutex mutex;
  std::deque<Call> posted;  // guarded by mutex
  // The timers alive; loop thread only.
  std::vector<std::shared_ptr<TimerState>> timers;

  ~State() {
    if (wake_up != nullptr) ::CloseHandle(wake_up);
  }

  void RunPosted() {
    std::deque<Call> calls;
    {
      std::lock_guard lock(mutex);
      calls.swap(posted);
    }
    for (const Call& call : calls) RunGuarded(call, CallFailures());
  }

  // Whether Run() is to end; the calls posted before the end still run.
  bool Ending() {
    const bool asked = quit.load() || (quit_on_stop_signal && StopSignalReceived());
    if (asked) {
      quit.store(true);
      RunPosted();
    }
    return asked;
  }

  static void Fire(const std::shared_ptr<TimerState>& timer) {
    const std::function<void()> tick = timer->tick;  // a tick may stop or restart its timer
    if (tick) RunGuarded(tick, TickFailures());
  }

  void FireDue() {
    const auto now = Clock::now();
    const auto snapshot = timers;  // a copy: a tick may add or drop timers
    for (const auto& timer : snapshot) {
      const std::optional<Clock::time_point> due = timer->Due();
      if (!due || *due > now) continue;
      if (timer->wake && *timer->wake <= now) timer->wake.reset();
      if (timer->period_ms > 0 && timer->next_period <= now) {
        // The next period counts from now: a loop held up does not fire a burst.
        timer->next_period = now + std::chrono::milliseconds(timer->period_ms);
      }
      Fire(timer);
      if (quit.load()) return;
    }
  }

  // Milliseconds until the first deadline, rounded up; INFINITE when none.
  DWORD WaitMs() const {
    std::optional<Clock::time_point> first;
    for (const auto& timer : timers) {
      const auto due = timer->Due();
      if (due && (!first || *due < *first)) first = due;
    }
    if (!first) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
  }
};

class Win32EventLoop::Timer final : public PollTimer {
public:
  Timer(const std::shared_ptr<State>& loop_state, std::shared_ptr<TimerState> state)
      : state_(std::move(state)), loop_(loop_state) {}
  ~Timer() override {
    Stop();
    if (const auto loop = loop_.lock()) std::erase(loop->timers, state_);
  }

  void Start(std::uint32_t period_ms, std::function<void()> tick) override {
    state_->tick = std::move(tick);
    state_->period_ms = period_ms;
    state_->next_period = Clock::now() + std::chrono::milliseconds(period_ms);
    state_->wake.reset();
  }
  void WakeIn(std::uint32_t delay_ms) override {
    if (state_->tick) state_->wake = Clock::now() + std::chrono::milliseconds(delay_ms);
  }
  void CancelWake() override { state_->wake.reset(); }
  void Stop() override {
    state_->tick = nullptr;
    state_->wake.reset();
    state_->period_ms = 0;
    state_->watched = nullptr;
  }
  bool WatchArrivals(WaitHandle handle) override {
    if (handle == kNoWaitHandle) {
      state_->watched = nullptr;
      return true;
    }
    const auto loop = loop_.lock();
    if (!loop) return false;
    std::size_t watched = 0;
    for (const auto& timer : loop->timers) watched += timer != state_ && timer->watched != nullptr ? 1 : 0;
    if (watched >= kMostWatched) return false;
    state_->watched = reinterpret_cast<HANDLE>(handle);
    return true;
  }

private:
  std::shared_ptr<TimerState> state_;
  std::weak_ptr<State> loop_;
};

Win32EventLoop::Win32EventLoop() : state_(std::make_shared<State>()) {}

Win32EventLoop::~Win32EventLoop() = default;

std::unique_ptr<PollTimer> Win32EventLoop::NewTimer() {
  auto timer = std::make_shared<TimerState>();
  state_->timers.push_back(timer);
  return std::make_unique<Timer>(state_, std::move(timer));
}

void Win32EventLoop::Post(Call call) {
  {
    std::lock_guard lock(state_->mutex);
    state_->posted.push_back(std::move(call));
  }
  ::SetEvent(state_->wake_up);
}

void Win32EventLoop::Quit() {
  state_->quit.store(true);
  ::SetEvent(state_->wake_up);
}

const std::optional<SysError>& Win32EventLoop::Error() const { return state_->error; }

void Win32EventLoop::QuitOnStopSignal() { state_->quit_on_stop_signal = true; }

void Win32EventLoop::Run() {
  State& state = *state_;
  if (state.wake_up == nullptr) return;
  for (;;) {
    state.RunPosted();
    if (state.Ending()) return;
    state.FireDue();
    if (state.Ending()) return;

    std::vector<HANDLE> handles{state.wake_up};
    const WaitHandle stop = state.quit_on_stop_signal ? StopSignalHandle() : kNoWaitHandle;
    if (stop != kNoWaitHandle) handles.push_back(reinterpret_cast<HANDLE>(stop));
    const std::size_t first_watched = handles.size();
    std::vector<std::shared_ptr<TimerState>> watchers;
    for (const auto& timer : state.timers) {
      if (timer->tick && timer->watched != nullptr) {
        handles.push_back(timer->watched);
        watchers.push_back(timer);
      }
    }
    const DWORD woke = ::WaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                  state.WaitMs(), FALSE);
    if (stop != kNoWaitHandle && woke == WAIT_OBJECT_0 + 1) {
      DrainStopSignal();
    } else if (woke >= WAIT_OBJECT_0 + first_watched && woke < WAIT_OBJECT_0 + handles.size()) {
      State::Fire(watchers[woke - WAIT_OBJECT_0 - first_watched]);
    } else if (woke == WAIT_FAILED) {
      // A watched handle closed under the loop: said once, and the loop
      // goes on by its deadlines until its owner lets go of it.
      static FailureReport wait_failures(Severity::kError, "event loop wait failed");
      wait_failures.Failed(platform_detail::LastError("WaitForMultipleObjectsEx", "").Text());
      ::Sleep(std::min<DWORD>(state.WaitMs(), 100));
    }
  }
}

}  // namespace drvvzt
