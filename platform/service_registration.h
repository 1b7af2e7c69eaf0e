// Registering a station line's driver as a Windows service, for the installer
// (tools/drvvzt-setup/): created (or, when the name is taken by an earlier
// install, changed) to start automatically with the system under the account
// given, with the service manager restarting it after a failure (recovery
// actions: after 5 s, 5 s, then 30 s; the count starts over after a day
// without failures), also when it stops with a failure status of its own
// rather than a crash; and removed again: stopped, waited for (bounded) and
// deleted.
//
// Windows only (service_registration_win32.cpp). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace drvvzt {

// What drvvzt-setup registers, and what is read back.
struct ServiceSettings {
  std::string name;          // "drvvzt-line1": the service manager's key
  std::string display_name;  // what the Services console shows
  std::string description;
  std::string command_line;  // "\"C:\Program Files\drvvzt\drvvzt.exe\" --service --dir \"...\""
  // "NT AUTHORITY\LocalService" (no password), "LocalSystem", or ".\name".
  std::string account;
};

struct ServiceRestart {
  std::chrono::milliseconds delay{0};

  friend bool operator==(const ServiceRestart&, const ServiceRestart&) = default;
};

// The restarts the service manager makes after the first, second and every
// later failure, and the time without failures after which it counts anew.
inline const std::vector<ServiceRestart>& ServiceRecoveryRestarts() {
  static const std::vector<ServiceRestart> restarts{{std::chrono::seconds(5)}, {std::chrono::seconds(5)},
                                                    {std::chrono::seconds(30)}};
  return restarts;
}
inline constexpr std::chrono::seconds kServiceFailureCountReset{24 * 60 * 60};

// The recovery actions as the service manager keeps them.
struct ServiceRecovery {
  std::vector<ServiceRestart> restarts;  // the restart actions, in order
  std::uint32_t other_actions = 0;       // actions that are no restart
  std::chrono::seconds failure_count_reset{0};
};

struct RegisteredService {
  ServiceSettings settings;
  bool starts_automatically = false;
  // Nothing where the system cannot tell (Wine keeps neither setting).
  std::optional<ServiceRecovery> recovery;
  std::optional<bool> restarts_after_failure_status;  // SERVICE_CONFIG_FAILURE_ACTIONS_FLAG
};

// Creates the service, or changes the one of that name, as described above.
// A setting the system does not know (Wine has no
// SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) leaves the service working without it:
// its failure lands in settings_refused rather than failing the whole.
SysError RegisterService(const ServiceSettings& settings, std::vector<SysError>& settings_refused);

// Asks the service manager to start the service; one already running is no failure.
SysError StartRegisteredService(const std::string& name);

// Stops the service when it runs and waits up to stop_wait for it to have
// stopped (the driver writes what it holds in memory to spool files first).
// A name that is not registered fails with kind kNotFound; a service still
// running after stop_wait, with kind kTimedOut.
SysError StopRegisteredService(const std::string& name, std::chrono::milliseconds stop_wait);

// Stops the service as StopRegisteredService does, and deletes it. A name that is not registered fails with kind
// kNotFound; a service that does not stop in time is deleted all the same
// (the manager removes it once it ends) and fails with kind kTimedOut.
SysError RemoveService(const std::string& name, std::chrono::milliseconds stop_wait);

// The service's configuration as the service manager has it.
SysError ReadRegisteredService(const std::string& name, RegisteredService& service);

}  // namespace drvvzt
