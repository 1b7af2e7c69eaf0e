// Registering the driver as a Windows service; see service_registration.h.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/service_registration.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::LastError;
using platform_detail::Utf8Of;
using platform_detail::WidePath;

struct ServiceHandleCloser {
  // unique_ptr calls this only for a non-null handle, so a failed open is never closed.
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

SysError OpenManager(DWORD access, ServiceHandle& manager) {
  // reset closes any handle the caller held before; LastError is taken right after the failed
  // call, before anything else can change the thread's last error.
  manager.reset(::OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) return LastError("OpenSCManagerW", "");
  return {};
}

SysError Wide(std::string_view call, const std::string& text, std::wstring& wide) {
  return WidePath(call, text, wide);
}

// The recovery actions and their flag on a service just created or changed.
SysError SetRecovery(SC_HANDLE service, const std::string& name, std::vector<SysError>& settings_refused) {
  // One restart action per entry: delays of 5000, 5000 and 30000 ms. The service manager repeats
  // the last action for every failure past the third.
  std::vector<SC_ACTION> actions;
  for (const ServiceRestart& restart : ServiceRecoveryRestarts()) {
    actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(restart.delay.count())});
  }
  SERVICE_FAILURE_ACTIONSW failure{};
  // dwResetPeriod is in seconds (86400 here), while action delays are in milliseconds.
  failure.dwResetPeriod = static_cast<DWORD>(kServiceFailureCountReset.count());
  failure.cActions = static_cast<DWORD>(actions.size());
  // The array is owned by actions, which lives until both ChangeServiceConfig2W calls have
  // returned.
  failure.lpsaActions = actions.data();
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return LastError("ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS)", name);
  }
  // The driver ends with a failure status of its own (records lost, no event
  // loop) rather than by crashing: that is a failure to restart after too.
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    SysError error = LastError("ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)", name);
    // ERROR_INVALID_LEVEL means the system does not know this setting; it is recorded in
    // settings_refused and the registration still succeeds. Any other error fails the call.
    if (error.error_number != ERROR_INVALID_LEVEL) return error;
    settings_refused.push_back(std::move(error));
  }
  return {};
}

SysError QueryStatus(SC_HANDLE service, const std::string& name, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  // The buffer is exactly one SERVICE_STATUS_PROCESS, which is all this level returns, so needed
  // is not looked at.
  if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    return LastError("QueryServiceStatusEx", name);
  }
  return {};
}

// A configuration of QueryServiceConfig2W in a buffer of the size it asks for.
SysError QueryConfig2(SC_HANDLE service, DWORD level, const std::string& name, std::vector<BYTE>& buffer) {
  // The label carries the numeric level, so errors from the different levels can be told apart.
  const std::string call = "QueryServiceConfig2W(" + std::to_string(level) + ")";
  DWORD needed = 0;
  // The sizing call with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and fill
  // needed; any other error is returned.
  if (!::QueryServiceConfig2W(service, level, nullptr, 0, &needed)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError(call, name);
  }
  // At least one byte, so data() points at real storage even when needed is 0. assign also
  // overwrites whatever an earlier level left in the caller's buffer.
  buffer.assign(needed > 0 ? needed : 1, 0);
  if (!::QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    return LastError(call, name);
  }
  return {};
}

// Strings in a service configuration may be null; they read back as empty.
std::string Utf8OrEmpty(const wchar_t* text) { return text != nullptr ? Utf8Of(text) : std::string(); }

}  // namespace

SysError RegisterService(const ServiceSettings& settings, std::vector<SysError>& settings_refused) {
  std::wstring name;
  std::wstring display_name;
  std::wstring description;
  std::wstring command_line;
  std::wstring account;
  // Every string is converted before the service manager is touched, so a failed conversion leaves
  // any existing service as it was.
  if (SysError error = Wide("CreateServiceW", settings.name, name); !error.ok()) return error;
  if (SysError error = Wide("CreateServiceW", settings.display_name, display_name); !error.ok()) return error;
  if (SysError error = Wide("CreateServiceW", settings.description, description); !error.ok()) return error;
  if (SysError error = Wide("CreateServiceW", settings.command_line, command_line); !error.ok()) return error;
  if (SysError error = Wide("CreateServiceW", settings.account, account); !error.ok()) return error;
  // For CreateServiceW a null account means LocalSystem; for ChangeServiceConfigW it leaves the
  // account unchanged. The empty password passed with it suits accounts such as LocalService.
  const wchar_t* account_or_system = account.empty() ? nullptr : account.c_str();

  ServiceHandle manager;
  if (SysError error = OpenManager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT, manager); !error.ok()) {
    return error;
  }
  // All access on the new handle lets the same handle set the description and the recovery actions
  // below.
  ServiceHandle service(::CreateServiceW(manager.get(), name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command_line.c_str(), nullptr, nullptr, nullptr, account_or_system,
                                         L""));
  if (!service) {
    // Only an existing name is taken over; any other failure of CreateServiceW ends the
    // registration.
    if (::GetLastError() != ERROR_SERVICE_EXISTS) return LastError("CreateServiceW", settings.name);
    // An earlier install of this line: it takes the settings of this one.
    service.reset(::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return LastError("OpenServiceW", settings.name);
    if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                command_line.c_str(), nullptr, nullptr, nullptr, account_or_system, L"",
                                display_name.c_str())) {
      return LastError("ChangeServiceConfigW", settings.name);
    }
  }
  // Applied on both paths, because neither CreateServiceW nor ChangeServiceConfigW sets a
  // description. description outlives the call that reads its buffer.
  SERVICE_DESCRIPTIONW text{description.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text)) {
    return LastError("ChangeServiceConfig2W(SERVICE_CONFIG_DESCRIPTION)", settings.name);
  }
  // Recovery comes last; a refused flag still returns success, with the refusal in
  // settings_refused.
  return SetRecovery(service.get(), settings.name, settings_refused);
}

SysError StartRegisteredService(const std::string& name) {
  std::wstring wide;
  if (SysError error = Wide("OpenServiceW", name, wide); !error.ok()) return error;
  ServiceHandle manager;
  if (SysError error = OpenManager(SC_MANAGER_CONNECT, manager); !error.ok()) return error;
  ServiceHandle service(::OpenServiceW(manager.get(), wide.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return LastError("OpenServiceW", name);
  // A service that is already running counts as started.
  if (!::StartServiceW(service.get(), 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    return LastError("StartServiceW", name);
  }
  return {};
}

namespace {

// Stops an open service and waits for it; whether it stopped in time.
SysError StopAndWait(SC_HANDLE service, const std::string& name, std::chrono::milliseconds stop_wait,
                     bool& stopped) {
  SERVICE_STATUS_PROCESS status{};
  // A service already stopped returns at once with stopped true and gets no stop control.
  if (SysError error = QueryStatus(service, name, status); !error.ok()) return error;
  stopped = status.dwCurrentState == SERVICE_STOPPED;
  if (stopped) return {};
  SERVICE_STATUS ignored{};
  if (!::ControlService(service, SERVICE_CONTROL_STOP, &ignored)) {
    const DWORD refused = ::GetLastError();
    // One still starting takes no stop yet, one just stopping needs none:
    // either is waited for below all the same.
    if (refused != ERROR_SERVICE_NOT_ACTIVE && refused != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      return LastError("ControlService(SERVICE_CONTROL_STOP)", name);
    }
  }
  // The deadline is on the steady clock, so a change of the wall clock does not lengthen or cut
  // the wait. Polling every 200 ms, a stop_wait of 1000 ms gives roughly six status queries; with
  // 0 there is a single query after the control.
  const auto deadline = std::chrono::steady_clock::now() + stop_wait;
  for (;;) {
    if (SysError error = QueryStatus(service, name, status); !error.ok()) return error;
    stopped = status.dwCurrentState == SERVICE_STOPPED;
    // Running out of time is no error here: stopped stays false and the caller decides what that
    // means.
    if (stopped || std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

SysError StopRegisteredService(const std::string& name, std::chrono::milliseconds stop_wait) {
  std::wstring wide;
  if (SysError error = Wide("OpenServiceW", name, wide); !error.ok()) return error;
  ServiceHandle manager;
  if (SysError error = OpenManager(SC_MANAGER_CONNECT, manager); !error.ok()) return error;
  ServiceHandle service(::OpenServiceW(manager.get(), wide.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return LastError("OpenServiceW", name);
  bool stopped = false;
  if (SysError error = StopAndWait(service.get(), name, stop_wait, stopped); !error.ok()) return error;
  // The timeout becomes an error of kind kTimedOut only here, after the wait.
  if (!stopped) return SysError::Of(ErrorKind::kTimedOut, "ControlService(SERVICE_CONTROL_STOP)", name);
  return {};
}

SysError RemoveService(const std::string& name, std::chrono::milliseconds stop_wait) {
  std::wstring wide;
  if (SysError error = Wide("OpenServiceW", name, wide); !error.ok()) return error;
  ServiceHandle manager;
  if (SysError error = OpenManager(SC_MANAGER_CONNECT, manager); !error.ok()) return error;
  // DELETE access is needed for DeleteService, in addition to stopping and querying.
  ServiceHandle service(::OpenServiceW(manager.get(), wide.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) return LastError("OpenServiceW", name);
  bool stopped = false;
  if (SysError error = StopAndWait(service.get(), name, stop_wait, stopped); !error.ok()) return error;
  // Deletion happens even when the stop timed out. ERROR_SERVICE_MARKED_FOR_DELETE, from a
  // deletion already pending, counts as done.
  if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return LastError("DeleteService", name);
  }
  // The timeout is reported only after the service has been marked for deletion.
  if (!stopped) return SysError::Of(ErrorKind::kTimedOut, "ControlService(SERVICE_CONTROL_STOP)", name);
  return {};
}

SysError ReadRegisteredService(const std::string& name, RegisteredService& service_read) {
  // Cleared first, so nothing from an earlier read remains and the optional parts stay empty
  // unless read below.
  service_read = {};
  std::wstring wide;
  if (SysError error = Wide("OpenServiceW", name, wide); !error.ok()) return error;
  ServiceHandle manager;
  if (SysError error = OpenManager(SC_MANAGER_CONNECT, manager); !error.ok()) return error;
  ServiceHandle service(::OpenServiceW(manager.get(), wide.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) return LastError("OpenServiceW", name);

  DWORD needed = 0;
  // Sizing call: it is expected to fail with ERROR_INSUFFICIENT_BUFFER, leaving the size in
  // needed.
  if (!::QueryServiceConfigW(service.get(), nullptr, 0, &needed) && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return LastError("QueryServiceConfigW", name);
  }
  std::vector<BYTE> buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW));
  // config's strings point into buffer, so they are copied out before QueryConfig2 reuses buffer
  // below.
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    return LastError("QueryServiceConfigW", name);
  }
  service_read.settings.name = name;
  service_read.settings.display_name = Utf8OrEmpty(config->lpDisplayName);
  service_read.settings.command_line = Utf8OrEmpty(config->lpBinaryPathName);
  service_read.settings.account = Utf8OrEmpty(config->lpServiceStartName);
  // Only automatic start counts; demand start or disabled reads as false.
  service_read.starts_automatically = config->dwStartType == SERVICE_AUTO_START;

  if (SysError error = QueryConfig2(service.get(), SERVICE_CONFIG_DESCRIPTION, name, buffer); !error.ok()) {
    return error;
  }
  // lpDescription is null when no description is set, and then reads as empty.
  service_read.settings.description =
      Utf8OrEmpty(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription);

  // A level the system does not know (ERROR_INVALID_LEVEL) leaves its part unknown.
  if (SysError error = QueryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, name, buffer); error.ok()) {
    const auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    // recovery is created only when the level could be read, so a system without it leaves
    // recovery empty.
    ServiceRecovery& recovery = service_read.recovery.emplace();
    // What RegisterService writes reads back as a reset of 86400 s, three restarts of 5000, 5000
    // and 30000 ms, and other_actions 0.
    recovery.failure_count_reset = std::chrono::seconds(failure->dwResetPeriod);
    for (DWORD i = 0; i < failure->cActions; ++i) {
      if (failure->lpsaActions[i].Type == SC_ACTION_RESTART) {
        recovery.restarts.push_back({std::chrono::milliseconds(failure->lpsaActions[i].Delay)});
      } else {
        // Actions other than a restart are only counted, not kept.
        ++recovery.other_actions;
      }
    }
  } else if (error.error_number != ERROR_INVALID_LEVEL) {
    return error;
  }
  if (SysError error = QueryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, name, buffer); error.ok()) {
    // Any nonzero BOOL is taken as true.
    service_read.restarts_after_failure_status =
        reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())->fFailureActionsOnNonCrashFailures != FALSE;
  } else if (error.error_number != ERROR_INVALID_LEVEL) {
    return error;
  }
  return {};
}

}  // namespace drvvzt
