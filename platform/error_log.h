// The error log "error.txt": one line per error, "ошибка №" and the decimal code,
// in code page 1251 with CR LF, no date or time. Codes in use:
//   9  station watchdog or station indicator failed
//   11 a spool file name could not be formed from the time
//   19 the port name could not be written to the configuration or queued
//   20 the raw packet log "drvvzt.log" could not be written
//   21 the spool directory refused a record (it went to rescue/ or, when that
//      refused too, into memory), the in-memory backlog overflowed or was
//      abandoned at shut-down (record lost), or a spool file left by a crash
//      could be neither finished nor removed
//   22 a spool file whose content is malformed (shorter than its message
//      type) was set aside as .bad (or could not even be set aside)
//   23 a spool file the server has acknowledged could not be removed (it is
//      not sent again while the driver runs; the removal is retried)
//
// WriteErrorLog is thread-safe: lines from two threads never interleave.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace drvvzt {

inline constexpr int kErrorWatchdog = 9;
inline constexpr int kErrorSpoolName = 11;
inline constexpr int kErrorPortWrite = 19;
inline constexpr int kErrorRawLog = 20;
inline constexpr int kErrorSpoolWrite = 21;
inline constexpr int kErrorSpoolFileBad = 22;
inline constexpr int kErrorUndeletable = 23;
// Every code above: each is explained to the operator in the README and in
// the manual page.
inline constexpr int kErrorCodesInUse[] = {kErrorWatchdog,   kErrorSpoolName,    kErrorPortWrite, kErrorRawLog,
                                           kErrorSpoolWrite, kErrorSpoolFileBad, kErrorUndeletable};

// The bytes of one line for code, in code page 1251.
std::string ErrorLogLine(int code);

// Appends the line for code to dir + "/error.txt" ("error.txt" in the current
// directory when dir is empty). False when the file could not be written.
[[nodiscard]] bool WriteErrorLog(const std::string& dir, int code);

// WriteErrorLog for callers that go on either way: a file that cannot be
// written is reported on standard error with its cause, once per run of
// failures. The second form writes through the caller's file system.
void ReportErrorCode(const std::string& dir, int code);
void ReportErrorCode(FileSystem& fs, const std::string& dir, int code);

}  // namespace drvvzt
