// No service mode on POSIX; see system_service.h.
#include "platform/system_service.h"

#include "platform/diagnostics.h"

namespace drvvzt {

bool HasServiceMode() { return false; }

std::optional<int> RunAsService(const std::function<int()>&) {
  Report(Severity::kError, "no service mode on this system: systemd runs the program as it is");
  return std::nullopt;
}

}  // namespace drvvzt
