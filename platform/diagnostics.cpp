// Diagnostic lines on standard error; see diagnostics.h.
#include "platform/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/datetime.h"
#include "platform/tick_time.h"

namespace drvvzt {
namespace {

// One lock shared by Report and SetDiagnosticSink, so a sink is never replaced while it runs and
// lines from this process's threads come out one at a time.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty until a test sets one; empty means standard error.
DiagnosticSink& Sink() {
  static DiagnosticSink sink;
  return sink;
}

// Only presence matters: any non-empty JOURNAL_STREAM selects the priority prefix.
bool UnderJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  return stream != nullptr && *stream != '\0';
}

}  // namespace

std::string IsoLocalTime(std::time_t t) {
  const std::optional<LocalTime> local = LocalTimeOf(static_cast<std::int64_t>(t));
  if (!local) return {};
  const DateTimeFields& f = local->fields;
  const int offset = local->utc_offset_seconds;
  // Sign and magnitude are written apart: an offset of -16200 seconds is 270 minutes and prints as
  // -04:30.
  const int offset_minutes = (offset < 0 ? -offset : offset) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second, offset < 0 ? '-' : '+', offset_minutes / 60, offset_minutes % 60);
  return text;
}

std::string FormatDiagnosticLine(Severity severity, std::string_view text, bool journal,
                                 std::time_t now) {
  std::string line;
  if (journal) {
    // The enum's values are the syslog priorities, so kWarning writes <4>.
    line = "<" + std::to_string(static_cast<int>(severity)) + ">";
  } else {
    line = IsoLocalTime(now) + " ";
  }
  // One event, one line: embedded line ends would split it in the journal.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

void Report(Severity severity, std::string_view text) {
  std::lock_guard lock(SinkMutex());
  // The sink runs with the lock held; a sink that calls Report again would deadlock on the
  // non-recursive mutex.
  if (Sink()) {
    Sink()(severity, std::string(text));
    return;
  }
  const std::string line =
      FormatDiagnosticLine(severity, text, UnderJournal(), std::time(nullptr)) + "\n";
  WriteStandardError(line);
}

void SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

std::string CaughtExceptionText() {
  const std::exception_ptr caught = std::current_exception();
  // Outside a catch block there is no current exception and the generic text comes back.
  if (!caught) return "unknown exception";
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void ReportCaught(Severity severity, std::string_view context) {
  Report(severity, std::string(context) + ": " + CaughtExceptionText());
}

FailureReport::FailureReport(Severity severity, std::string context, TickClock& tick,
                             std::uint32_t interval_ms)
    : severity_(severity), context_(std::move(context)), tick_(tick), interval_ms_(interval_ms) {}

void FailureReport::Caught() { Failed(CaughtExceptionText()); }

void FailureReport::Failed(std::string_view cause) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    const std::uint32_t now = tick_.NowTick();
    // With a 60000 ms interval, failures at 0, 10 and 20 seconds report the first and count two;
    // one at 61 seconds reports with (2 more since the last report).
    if (reported_ && Since(now, last_report_tick_) < TickSpan(interval_ms_)) {
      ++passed_over_;
      return;
    }
    line = context_ + ": " + std::string(cause);
    if (passed_over_ > 0) line += " (" + std::to_string(passed_over_) + " more since the last report)";
    reported_ = true;
    last_report_tick_ = now;
    passed_over_ = 0;
  }
  // Report runs after mutex_ is released, so this lock and the sink lock are never held together.
  Report(severity_, line);
}

}  // namespace drvvzt
