// The process's facts on POSIX; see process.h.
#include "platform/process.h"

#include <unistd.h>

namespace drvvzt {

long CurrentProcessId() { return static_cast<long>(::getpid()); }

}  // namespace drvvzt
