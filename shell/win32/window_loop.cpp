#include "shell/win32/window_loop.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/loop_failures.h"
#include "platform/poll_timer.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kQuitLoop = WM_APP + 2;
constexpr UINT kArrival = WM_APP + 3;  // wParam: timer id, lParam: its watch's number

constexpr wchar_t kClassName[] = L"drvvztWindowLoop";

}  // namespace

// What the message window and the timers share. The posted calls come from
// any thread (guarded by posted_lock); everything else is the loop thread's.
struct WindowLoop::State {
  HWND window = nullptr;
  std::optional<SysError> error;
  bool quit_seen = false;  // the Quit() message has come: the loop stays quit
  HWND keyboard_window = nullptr;  // gets a dialog's keys (SetKeyboardWindow)

  std::mutex posted_lock;
  std::deque<Call> posted;  // guarded by posted_lock

  // The live timers by id; a message for a timer no longer here is dropped.
  std::map<UINT_PTR, Timer*> timers;
  UINT_PTR next_timer_id = 1;

  void RunOnePosted() {
    Call call;
    {
      std::lock_guard<std::mutex> lock(posted_lock);
      if (posted.empty()) return;
      call = std::move(posted.front());
      posted.pop_front();
    }
    RunSurviving(call, PostedCallFailures());
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
};

// Each timer owns two system timers on the loop's window (the period and the
// single wake-up: ids 2n and 2n + 1) and at most one thread-pool wait.
class WindowLoop::Timer final : public PollTimer {
public:
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {
    id_ = state_->next_timer_id++;
    state_->timers[id_] = this;
  }
  ~Timer() override {
    Stop();
    state_->timers.erase(id_);
  }

  void Start(std::uint32_t period_ms, std::function<void()> tick) override {
    tick_ = std::move(tick);
    CancelWake();
    if (period_ms > 0) {
      SetSystemTimer(PeriodId(), period_ms);
    } else {
      KillSystemTimer(PeriodId());
    }
    ArmWatch();
  }

  void WakeIn(std::uint32_t delay_ms) override {
    if (!tick_) return;
    SetSystemTimer(WakeId(), delay_ms);
  }

  void CancelWake() override { KillSystemTimer(WakeId()); }

  void Stop() override {
    KillSystemTimer(PeriodId());
    KillSystemTimer(WakeId());
    DropWatch();
    watched_ = nullptr;
    tick_ = nullptr;
  }

  bool WatchArrivals(WaitHandle handle) override {
    DropWatch();
    watched_ = handle == kNoWaitHandle ? nullptr : reinterpret_cast<HANDLE>(handle);
    ArmWatch();
    return true;
  }

  // The loop's window saw one of this timer's messages.
  void OnSystemTimer(UINT_PTR system_id) {
    if (system_id == WakeId()) KillSystemTimer(WakeId());  // a wake-up ticks once
    Tick();
  }
  void OnArrival(LPARAM watch_number) {
    if (watch_number != watch_number_ || wait_ == nullptr) return;  // a watch dropped since
    DropWatch();
    Tick();
    // The handle reports each arrival once: armed again only after the tick
    // has taken this one, or it would fire again at once.
    ArmWatch();
  }

  static UINT_PTR OwnerOf(UINT_PTR system_id) { return system_id / 2; }

private:
  // What a thread-pool wait needs to post its message; lives until the wait
  // is unregistered (which waits for a callback under way).
  struct WatchTarget {
    HWND window;
    UINT_PTR timer_id;
    LPARAM watch_number;
  };

  static VOID CALLBACK Signalled(PVOID context, BOOLEAN /*timed_out*/) {
    const auto* target = static_cast<const WatchTarget*>(context);
    ::PostMessageW(target->window, kArrival, target->timer_id, target->watch_number);
  }

  UINT_PTR PeriodId() const { return id_ * 2; }
  UINT_PTR WakeId() const { return id_ * 2 + 1; }

  void SetSystemTimer(UINT_PTR system_id, std::uint32_t ms) {
    if (state_->window == nullptr) return;
    const UINT clamped = ms < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : std::min<std::uint32_t>(ms, USER_TIMER_MAXIMUM);
    if (::SetTimer(state_->window, system_id, clamped, nullptr) == 0) {
      static FailureReport failures(Severity::kError, "window timer failed");
      failures.Failed(platform_detail::LastError("SetTimer", "").Text());
    }
  }
  void KillSystemTimer(UINT_PTR system_id) {
    // Not set is no failure here: stopping a stopped timer does nothing.
    if (state_->window != nullptr) (void)::KillTimer(state_->window, system_id);
  }

  void ArmWatch() {
    if (!tick_ || watched_ == nullptr || wait_ != nullptr || state_->window == nullptr) return;
    ++watch_number_;
    target_ = std::make_unique<WatchTarget>(WatchTarget{state_->window, id_, watch_number_});
    if (!::RegisterWaitForSingleObject(&wait_, watched_, &Signalled, target_.get(), INFINITE,
                                       WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
      // The period and the owner's wake-ups still poll.
      static FailureReport failures(Severity::kError, "window loop cannot watch arrivals");
      failures.Failed(platform_detail::LastError("RegisterWaitForSingleObject", "").Text());
      wait_ = nullptr;
      target_.reset();
    }
  }
  void DropWatch() {
    if (wait_ == nullptr) return;
    // Waits for a callback under way, so that target_ may go.
    if (!::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE)) {
      static FailureReport failures(Severity::kError, "window loop cannot drop a watch");
      failures.Failed(platform_detail::LastError("UnregisterWaitEx", "").Text());
    }
    wait_ = nullptr;
    target_.reset();
  }

  void Tick() {
    // A copy: the tick may stop or restart this timer.
    auto tick = tick_;
    if (tick) RunSurviving(tick, TimerTickFailures());
  }

  std::shared_ptr<State> state_;
  UINT_PTR id_ = 0;
  std::function<void()> tick_;
  HANDLE watched_ = nullptr;
  HANDLE wait_ = nullptr;
  LPARAM watch_number_ = 0;
  std::unique_ptr<WatchTarget> target_;
};

LRESULT CALLBACK WindowLoop::State::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return ::DefWindowProcW(window, message, w, l);
  switch (message) {
    case kRunPosted:
      state->RunOnePosted();
      return 0;
    case kQuitLoop:
      state->quit_seen = true;
      ::PostQuitMessage(0);
      return 0;
    case WM_TIMER: {
      const auto found = state->timers.find(Timer::OwnerOf(w));
      if (found != state->timers.end()) found->second->OnSystemTimer(w);
      return 0;
    }
    case kArrival: {
      const auto found = state->timers.find(static_cast<UINT_PTR>(w));
      if (found != state->timers.end()) found->second->OnArrival(l);
      return 0;
    }
    default:
      return ::DefWindowProcW(window, message, w, l);
  }
}

WindowLoop::WindowLoop() : state_(std::make_shared<State>()) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &State::Procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  // A second loop in the process finds the class there already.
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    state_->error = platform_detail::LastError("RegisterClassExW", "");
    return;
  }
  state_->window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (state_->window == nullptr) {
    state_->error = platform_detail::LastError("CreateWindowExW", "");
    return;
  }
  ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
}

WindowLoop::~WindowLoop() {
  if (state_->window != nullptr) {
    // Messages still queued for it are dropped with it; calls still queued die here.
    ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
    (void)::DestroyWindow(state_->window);  // this thread's own window: it cannot fail but by a bug
    state_->window = nullptr;
  }
}

const std::optional<SysError>& WindowLoop::Error() const { return state_->error; }

std::unique_ptr<PollTimer> WindowLoop::NewTimer() { return std::make_unique<Timer>(state_); }

void WindowLoop::Post(Call call) {
  {
    std::lock_guard<std::mutex> lock(state_->posted_lock);
    state_->posted.push_back(std::move(call));
  }
  if (state_->window == nullptr || !::PostMessageW(state_->window, kRunPosted, 0, 0)) {
    // A full message queue (10 000 messages) or no window: the call stays
    // queued and runs with the next one that gets through.
    static FailureReport failures(Severity::kError, "window loop cannot post a call");
    failures.Failed(state_->window == nullptr ? "no message window"
                                              : platform_detail::LastError("PostMessageW", "").Text());
  }
}

void WindowLoop::Quit() {
  // After the calls posted before it: Run() ends once they have run.
  if (state_->window != nullptr) (void)::PostMessageW(state_->window, kQuitLoop, 0, 0);
}

void WindowLoop::Run() {
  if (state_->window == nullptr || state_->quit_seen) return;
  for (;;) {
    MSG message;
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT: the Quit() message has come, after the calls before it
    if (got == -1) {
      static FailureReport failures(Severity::kError, "window loop cannot read messages");
      failures.Failed(platform_detail::LastError("GetMessageW", "").Text());
      break;
    }
    if (state_->keyboard_window != nullptr && ::IsDialogMessageW(state_->keyboard_window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void WindowLoop::SetKeyboardWindow(HWND window) { state_->keyboard_window = window; }

}  // namespace drvvzt
