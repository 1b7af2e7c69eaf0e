/*
 * Runs loop steps so that an exception they throw goes to a shared failure report instead of
 * ending the loop.
 */
#include "platform/loop_failures.h"

namespace drvvzt {

FailureReport& TimerTickFailures() {
  // Built on first use, exactly once, even when several threads call this at the same time.
  static FailureReport failures(Severity::kError, "timer tick failed");
  return failures;
}

FailureReport& PostedCallFailures() {
  static FailureReport failures(Severity::kError, "call handed to the driver's thread failed");
  return failures;
}

void RunSurviving(const std::function<void()>& step, FailureReport& failures) {
  try {
    step();
  } catch (...) {
    failures.Caught();
  }
}

}  // namespace drvvzt
