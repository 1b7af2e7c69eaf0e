// Facts about processes that the driver reports (drvvzt.status, the instance
// lock's file) or puts into names of its own temporary files, and that
// drvvzt-status checks.
#pragma once

namespace drvvzt {

// The process's id as the system shows it (ps, Task Manager).
long CurrentProcessId();

// Whether a process with this id runs now, whoever it belongs to (a driver
// may run as another user than its check). False for ids of 0 and below.
bool ProcessExists(long pid);

}  // namespace drvvzt
