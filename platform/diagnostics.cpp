// Diagnostic lines on standard error; see diagnostics.h.
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace drvvzt {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DiagnosticSink& Sink() {
  static DiagnosticSink sink;
  return sink;
}

bool UnderJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  return stream != nullptr && *stream != '\0';
}

}  // namespace

std::string IsoLocalTime(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
  std::string out = text;
  // strftime gives "+0100"; ISO 8601 in its extended form wants "+01:00".
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

std::string FormatDiagnosticLine(Severity severity, std::string_view text, bool journal,
                                 std::time_t now) {
  std::string line;
  if (journal) {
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
  if (Sink()) {
    Sink()(severity, std::string(text));
    return;
  }
  const std::string line =
      FormatDiagnosticLine(severity, text, UnderJournal(), std::time(nullptr)) + "\n";
  // One write per line keeps lines whole even when another process shares the stream.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

std::string CaughtExceptionText() {
  const std::exception_ptr caught = std::current_exception();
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
    if (reported_ && static_cast<std::uint32_t>(now - last_report_tick_) < interval_ms_) {
      ++passed_over_;
      return;
    }
    line = context_ + ": " + std::string(cause);
    if (passed_over_ > 0) line += " (" + std::to_string(passed_over_) + " more since the last report)";
    reported_ = true;
    last_report_tick_ = now;
    passed_over_ = 0;
  }
  Report(severity_, line);
}

}  // namespace drvvzt
