// The console's control events on Windows; see stop_signals.h. The handler
// runs on a thread Windows starts for it; it sets an atomic flag and a
// manual-reset event, which the event loop waits on.
#include "platform/stop_signals.h"

#include <atomic>

#include "platform/diagnostics.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

std::atomic<bool> g_stop_signal{false};
std::atomic<bool> g_stop_on_log_off{true};

HANDLE StopEvent() {
  static const HANDLE event = [] {
    const HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made == nullptr) {
      Report(Severity::kError, "stop signals: " + platform_detail::LastError("CreateEventW", "").Text() +
                                   "; a stop is noticed at the next wake-up only");
    }
    return made;
  }();
  return event;
}

BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RaiseStop();
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      if (!g_stop_on_log_off.load()) return TRUE;  // handled: nothing to do
      [[fallthrough]];
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process once this returns: the main thread's
      // orderly stop ends it first, by returning from main.
      RaiseStop();
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallStopSignals() {
  StopEvent();
  if (!::SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
    Report(Severity::kError,
           "stop signals: " + platform_detail::LastError("SetConsoleCtrlHandler", "").Text() +
               "; Ctrl-C and closing the console end the driver without its orderly stop");
  }
}

bool StopSignalReceived() { return g_stop_signal.load(); }

void RaiseStop() {
  g_stop_signal.store(true);
  if (const HANDLE event = StopEvent(); event != nullptr) ::SetEvent(event);
}

void ClearStopSignal() {
  g_stop_signal.store(false);
  DrainStopSignal();
}

WaitHandle StopSignalHandle() {
  const HANDLE event = StopEvent();
  return event != nullptr ? reinterpret_cast<WaitHandle>(event) : kNoWaitHandle;
}

void DrainStopSignal() {
  if (const HANDLE event = StopEvent(); event != nullptr) ::ResetEvent(event);
}

void StopOnLogOff(bool stop) { g_stop_on_log_off.store(stop); }

}  // namespace drvvzt
