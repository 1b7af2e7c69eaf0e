// What the platform tests expect of this system where the systems differ in
// name or number only: the calls a failure names and the system's own error
// numbers (system_facts_posix.cpp, system_facts_win32.cpp). The behaviour
// itself is tested once, for every system.
#pragma once

namespace drvvzt::testing {

struct SystemFacts {
  const char* open_call;            // opens a file: "open", "CreateFileW"
  const char* directory_read_call;  // refuses to read a directory as a file
  int closed_device;                // a call on a closed device: EBADF, ERROR_INVALID_HANDLE
  int connection_refused;           // ECONNREFUSED, WSAECONNREFUSED
  int timed_out;                    // ETIMEDOUT, WSAETIMEDOUT
  bool unknown_host_has_number;     // whether a failed resolution carries a system error
};

extern const SystemFacts kSystem;

}  // namespace drvvzt::testing
