// Lines for the system's log: what the driver tells an administrator on
// standard error, in English, one line per event.
//
// Under systemd (JOURNAL_STREAM set) a line starts with its syslog priority in
// angle brackets ("<3>" error, "<4>" warning, "<6>" info), which the journal
// turns into the entry's priority; elsewhere it starts with an ISO 8601 local
// time stamp with its offset.
//
// A failure that is caught and survived keeps its cause up to here: the step
// that failed and the exception's own text (ReportCaught, FailureReport).
//
// Thread-safe: lines from several threads never interleave.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace drvvzt {

enum class Severity { kError = 3, kWarning = 4, kInfo = 6 };

// One line as it is written, without the line end.
std::string FormatDiagnosticLine(Severity severity, std::string_view text, bool journal,
                                 std::time_t now);

// ISO 8601 local time with numeric offset, e.g. "2026-12-10T17:43:38+01:00".
std::string IsoLocalTime(std::time_t t);

// Writes one line to standard error (or to the sink set for tests).
void Report(Severity severity, std::string_view text);

// Writes bytes to standard error as they are, in one write where the system
// takes them whole, so that a line stays whole even when another process
// shares the stream. What the stream refuses is dropped: there is nowhere
// left to say so.
void WriteStandardError(std::string_view bytes);

// A program of the Windows subsystem starts without standard output and
// error even when it is started from a console: there its lines (--help,
// --version, what it reports) go to the console of the program that started
// it, where there is one. Streams it was given (a pipe, a file) stay as they
// are. Nothing on other systems, where every program has its streams.
void UseParentConsoleForMissingStreams();

// Replaces where lines go; an empty function restores standard error. Tests
// use it to read what the driver reported.
using DiagnosticSink = std::function<void(Severity severity, const std::string& text)>;
void SetDiagnosticSink(DiagnosticSink sink);

// The exception being handled, as text: what() of a std::exception,
// "unknown exception" for anything else. Only inside a catch block.
std::string CaughtExceptionText();

// One line "<context>: <the exception being handled>", for a failure that can
// happen at most once or twice in a run. Only inside a catch block.
void ReportCaught(Severity severity, std::string_view context);

// Failures of one kind that can come back at every tick or poll: the first is
// reported at once, later ones at most once per interval, with the number
// passed over since the last line, so that a failure that persists neither
// floods the journal nor goes unseen. The interval is measured on the tick.
//
// Thread-safe.
class FailureReport {
public:
  static constexpr std::uint32_t kDefaultIntervalMs = 60000;

  FailureReport(Severity severity, std::string context, TickClock& tick = SystemTick(),
                std::uint32_t interval_ms = kDefaultIntervalMs);
  FailureReport(const FailureReport&) = delete;
  FailureReport& operator=(const FailureReport&) = delete;

  // Only inside a catch block: the exception being handled.
  void Caught();
  // A failure whose cause the caller words.
  void Failed(std::string_view cause);

private:
  const Severity severity_;
  const std::string context_;
  TickClock& tick_;
  const std::uint32_t interval_ms_;

  std::mutex mutex_;
  bool reported_ = false;
  std::uint32_t last_report_tick_ = 0;
  std::uint64_t passed_over_ = 0;
};

}  // namespace drvvzt
