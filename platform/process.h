// Facts about the running process that the driver reports (drvvzt.status,
// the instance lock's file) or puts into names of its own temporary files.
#pragma once

namespace drvvzt {

// The process's id as the system shows it (ps, Task Manager).
long CurrentProcessId();

}  // namespace drvvzt
