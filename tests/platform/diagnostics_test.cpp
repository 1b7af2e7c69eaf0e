// Caught failures on standard error: the exception's own text, and the rate
// limit that keeps a failure repeating at every tick from flooding the journal
// without hiding it.
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace drvvzt {
namespace {

class ReportedLines {
public:
  ReportedLines() {
    SetDiagnosticSink([this](Severity severity, const std::string& text) {
      severities.push_back(severity);
      lines.push_back(text);
    });
  }
  ~ReportedLines() { SetDiagnosticSink({}); }
  std::vector<Severity> severities;
  std::vector<std::string> lines;
};

TEST(CaughtFailures, KeepTheExceptionsOwnText) {
  ReportedLines reported;
  try {
    throw std::runtime_error("disk on fire");
  } catch (...) {
    ReportCaught(Severity::kWarning, "status file");
  }
  try {
    throw 42;
  } catch (...) {
    ReportCaught(Severity::kError, "tick");
  }
  EXPECT_EQ(reported.lines, (std::vector<std::string>{"status file: disk on fire", "tick: unknown exception"}));
  EXPECT_EQ(reported.severities, (std::vector<Severity>{Severity::kWarning, Severity::kError}));
  EXPECT_EQ(CaughtExceptionText(), "unknown exception") << "outside a catch block";
}

// Once at the first failure, then at most once an interval with the number
// passed over; the interval holds across the tick's wrap.
TEST(CaughtFailures, RepeatedFailuresAreReportedOnceAnIntervalWithACount) {
  for (const std::uint32_t start : {1000u, 0xFFFFFF00u}) {
    SCOPED_TRACE(start);
    ReportedLines reported;
    testing::FakeTickClock tick(start);
    FailureReport failures(Severity::kError, "spool forwarding", tick, 60000);
    auto fail = [&failures](int n) {
      try {
        throw std::runtime_error("step " + std::to_string(n));
      } catch (...) {
        failures.Caught();
      }
    };
    fail(1);
    for (int n = 2; n <= 300; ++n) {
      tick.Advance(199);
      fail(n);
    }
    // 299 more within 59.5 s: still the one line.
    EXPECT_EQ(reported.lines, std::vector<std::string>{"spool forwarding: step 1"});
    tick.Advance(60000);
    fail(301);
    failures.Failed("no more memory");
    ASSERT_EQ(reported.lines.size(), 2u);
    EXPECT_EQ(reported.lines[1], "spool forwarding: step 301 (299 more since the last report)");
    tick.Advance(60000);
    failures.Failed("no more memory");
    ASSERT_EQ(reported.lines.size(), 3u);
    EXPECT_EQ(reported.lines[2], "spool forwarding: no more memory (1 more since the last report)");
  }
}

}  // namespace
}  // namespace drvvzt
