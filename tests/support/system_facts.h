// What the tests expect of this system where the systems differ in name or
// number only: the calls a failure names and the system's own error numbers
// (system_facts_posix.cpp, system_facts_win32.cpp). The behaviour itself is
// tested once, for every system.
#pragma once

#include "platform/serial_device.h"

namespace drvvzt::testing {

struct SystemFacts {
  const char* open_call;            // opens a file: "open", "CreateFileW"
  const char* directory_read_call;  // refuses to read a directory as a file
  int closed_device;                // a call on a closed device: EBADF, ERROR_INVALID_HANDLE
  int connection_refused;           // ECONNREFUSED, WSAECONNREFUSED
  int timed_out;                    // ETIMEDOUT, WSAETIMEDOUT
  bool unknown_host_has_number;     // whether a failed resolution carries a system error

  // The serial device's calls as its fault table names them
  // (serial_device.h), and errors to arm them with.
  struct Serial {
    const char* open_call;          // "open", "CreateFileW"
    int refused;                    // what refuses the open: EACCES, ERROR_ACCESS_DENIED
    SerialOpenCause refused_cause;  // the file's permissions; a port someone holds (a COM port has no permissions)
    const char* settings_call;      // sets the line: "tcsetattr", "SetCommState"
    int settings_error;             // a device that refuses its settings
    const char* count_call;         // counts what is queued: "ioctl(FIONREAD)", "ClearCommError"
    bool count_fails_while_reading; // whether a count made while bytes are held can fail
    const char* read_call;          // "read", "ReadFile"
    const char* write_call;         // "write", "WriteFile"
    int gone;                       // the device has vanished (DeviceGone())
    int not_gone;                   // a failure that is no vanished device
    int would_block;                // nothing could be done now (WouldBlock())
    const char* hang_up_poll_call;  // the call a poll first sees a hung-up line by (under Wine:
                                    // the read that waits for arrivals ends)
    const char* hang_up_write_call; // the call a write first sees it by
  } serial;
};

extern const SystemFacts kSystem;

// Whether the tests run under Wine rather than on Windows itself (false on
// POSIX): Wine differs where a test can tell, as in letting a COM port be
// opened twice.
bool UnderWine();

}  // namespace drvvzt::testing
