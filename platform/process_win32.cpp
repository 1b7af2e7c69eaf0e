// The process's facts on Windows; see process.h.
#include "platform/process.h"
#include "platform/windows_api.h"

namespace drvvzt {

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

}  // namespace drvvzt
