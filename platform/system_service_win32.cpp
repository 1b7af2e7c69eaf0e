// The Windows service mode; see system_service.h.
//
// Three threads meet here: the main thread runs the dispatcher, which calls
// the control handler; the service's thread runs the body; a heartbeat thread
// adds a checkpoint every second while the service starts or stops, so that
// the manager never takes a long stop (the events still in memory written to
// spool files) for a hung service. The status is guarded by one mutex.
#include "platform/system_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/service_status_win32.h"
#include "platform/stop_signals.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

constexpr DWORD kPendingWaitHintMs = 5000;
constexpr auto kCheckpointEvery = std::chrono::seconds(1);
// A service whose process holds only itself ignores the name it is given.
wchar_t kServiceName[] = L"";

class Service {
public:
  // The body's run: from ServiceMain to the final STOPPED.
  void Serve(const std::function<int()>& body) {
    {
      std::lock_guard lock(mutex_);
      handle_ = ::RegisterServiceCtrlHandlerExW(kServiceName, &Service::OnControl, this);
      if (handle_ == nullptr) {
        Report(Severity::kError,
               "cannot run as a service: " + platform_detail::LastError("RegisterServiceCtrlHandlerExW", "").Text());
        return;
      }
      SetLocked(SERVICE_START_PENDING);
    }
    std::thread heartbeat([this] { Heartbeat(); });
    const int status = body();
    {
      std::lock_guard lock(mutex_);
      exit_status_ = status;
      finished_ = true;
    }
    changed_.notify_all();
    heartbeat.join();
    std::lock_guard lock(mutex_);
    SetLocked(SERVICE_STOPPED);
  }

  void Running() {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr && state_ == SERVICE_START_PENDING) SetLocked(SERVICE_RUNNING);
  }

  void Stopping() {
    {
      std::lock_guard lock(mutex_);
      if (handle_ == nullptr || state_ == SERVICE_STOP_PENDING || state_ == SERVICE_STOPPED) return;
      SetLocked(SERVICE_STOP_PENDING);
    }
    changed_.notify_all();
  }

  std::optional<int> exit_status() const {
    std::lock_guard lock(mutex_);
    return finished_ ? std::optional(exit_status_) : std::nullopt;
  }

private:
  static DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    auto* service = static_cast<Service*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
      case SERVICE_CONTROL_PRESHUTDOWN:
        service->Stopping();
        RaiseStop();
        return NO_ERROR;
      case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  // Under mutex_.
  void SetLocked(DWORD state) {
    state_ = state;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    if (state == SERVICE_RUNNING) {
      status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
    }
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
      status.dwCheckPoint = ++checkpoint_;
      status.dwWaitHint = kPendingWaitHintMs;
    }
    if (state == SERVICE_STOPPED && exit_status_ != 0) {
      status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status_);
    }
    if (!::SetServiceStatus(handle_, &status)) {
      // Said once: the manager will think what it last heard.
      static FailureReport failures(Severity::kError, "service status not reported");
      failures.Failed(platform_detail::LastError("SetServiceStatus", "").Text());
    }
  }

  void Heartbeat() {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      changed_.wait_for(lock, kCheckpointEvery);
      if (!finished_ && (state_ == SERVICE_START_PENDING || state_ == SERVICE_STOP_PENDING)) SetLocked(state_);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;  // guarded by mutex_
  DWORD state_ = 0;                         // guarded by mutex_
  DWORD checkpoint_ = 0;                    // guarded by mutex_
  bool finished_ = false;                   // guarded by mutex_
  int exit_status_ = 0;                     // guarded by mutex_
};

Service& TheService() {
  static Service service;
  return service;
}

const std::function<int()>* g_body = nullptr;  // set before the dispatcher starts

void WINAPI ServiceMain(DWORD, wchar_t**) { TheService().Serve(*g_body); }

}  // namespace

namespace platform_detail {

void ServiceRunning() { TheService().Running(); }

void ServiceStopping() { TheService().Stopping(); }

}  // namespace platform_detail

bool HasServiceMode() { return true; }

std::optional<int> RunAsService(const std::function<int()>& body) {
  g_body = &body;
  // Another user's log-off is nothing to a service.
  StopOnLogOff(false);
  SERVICE_TABLE_ENTRYW table[] = {{kServiceName, &ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const SysError error = platform_detail::LastError("StartServiceCtrlDispatcherW", "");
    Report(Severity::kError, "cannot run as a service: " + error.Text() +
                                 (error.error_number == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                                      ? " (only the service control manager starts a program as a service)"
                                      : ""));
    return std::nullopt;
  }
  return TheService().exit_status();
}

}  // namespace drvvzt
