// Facts about the running process that the driver reports (drvvzt.status,
// the instance lock's file) or puts into names of its own temporary files,
// and whether the process a status file names still runs.
#pragma once

namespace drvvzt {

// The process's id as the system shows it (ps, Task Manager).
long CurrentProcessId();

// Whether a process of that id runs, whoever it belongs to (a driver under a
// service account included). Thread-safe.
bool ProcessExists(long pid);

}  // namespace drvvzt
