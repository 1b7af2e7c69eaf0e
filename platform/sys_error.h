// SysError: a failed system call as the platform layers report it, with the
// call, the path it worked on, the system's own error number (errno on POSIX,
// GetLastError() on Windows) and its kind, so that whoever finally reports it
// (standard error, the journal, the window's log) can say what went wrong
// where, long after the system's error itself has been overwritten, and so
// that code above the platform layer decides by the kind, never by a number
// that means something else on another system.
//
// A plain value: copy it freely between threads.
#pragma once

#include <string>
#include <string_view>

namespace drvvzt {

// What a failure means, whatever system reported it.
enum class ErrorKind {
  kNone,
  kNotFound,      // no such file, directory or device
  kExists,        // the name is taken
  kAccessDenied,  // the file's permissions refuse it
  kNotPermitted,  // a policy refuses it (a device policy, a security module)
  kBusy,          // held by someone else
  kNoSpace,       // the disk or the quota is full
  kReadOnly,      // a read-only file system
  kIo,            // the medium failed
  kResources,     // the process ran out of descriptors or memory
  kNotDirectory,
  kIsDirectory,
  kInvalid,       // an argument or a state the call does not take
  kTimedOut,
  kTooLarge,      // a file larger than the call (or the driver) takes
  kOther,
};

// [[nodiscard]]: a failure returned is handled, or dropped in so many words.
struct [[nodiscard]] SysError {
  int error_number = 0;  // the system's own number; 0: nothing failed
  std::string call;      // the system call, e.g. "open", "tcsetattr"
  std::string path;      // the file or device it was made on; may be empty
  ErrorKind kind = ErrorKind::kNone;

  // Built from the system's error number, saved by the caller right after the
  // failing call: the string copies below may allocate, and allocation may
  // overwrite it.
  static SysError Of(int system_error, std::string_view call, std::string_view path);
  // A failure the driver itself decided on (a name taken a thousand times, a
  // file too large), in the system's own terms.
  static SysError Of(ErrorKind kind, std::string_view call, std::string_view path);

  bool ok() const { return error_number == 0 && kind == ErrorKind::kNone; }
  bool Is(ErrorKind k) const { return kind == k; }
  // "open /dev/ttyUSB0: Permission denied"; "" when ok().
  std::string Text() const;
};

// The kind of a system error number of this system.
ErrorKind KindOfSystemError(int system_error);
// The system's error number for a kind (the one its text is taken from).
int SystemErrorOfKind(ErrorKind kind);
// The system's text for one of its error numbers ("Permission denied").
// Thread-safe.
std::string SystemErrorText(int system_error);
// The same, under the name the POSIX layers and their tests use.
inline std::string ErrnoText(int error_number) { return SystemErrorText(error_number); }

}  // namespace drvvzt
