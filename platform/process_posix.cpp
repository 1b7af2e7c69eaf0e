// The process's facts on POSIX; see process.h.
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace drvvzt {

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessExists(long pid) {
  if (pid <= 0) return false;
  // EPERM: it runs, but belongs to another user, as a driver may.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace drvvzt
