// The station watchdog's verdict on the monotonic tick, the lines it gives an
// administrator, and the count of fragments.
#include "core/station_watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/diagnostics.h"
#include "tests/support/fake_clock.h"

namespace drvvzt {
namespace {

// The interval is set in days, so five seconds is 5000 ms over a day's milliseconds; the interval
// test expects SetInterval to turn it back into exactly 5000 ms.
constexpr double kFiveSeconds = 5000.0 / kMsPerDay;

class StationWatchdogTest : public ::testing::Test {
protected:
  StationWatchdogTest() {
    // Each diagnostic line goes into the fixture's vector so a test can compare what an
    // administrator would read. The destructor sets an empty sink so that no later code writes
    // into a vector that is gone.
    SetDiagnosticSink([this](Severity, const std::string& text) { lines.push_back(text); });
    watchdog.SetInterval(kFiveSeconds);
    watchdog.Restart();
  }
  ~StationWatchdogTest() override { SetDiagnosticSink({}); }

  // 0xFFFFF000 is 4096 short of 2^32, so the tick wraps before the five-second interval ends. The
  // deadline checks below are therefore made across the wrap.
  testing::FakeTickClock tick{0xFFFFF000u};  // wraps within the first seconds
  StationWatchdog watchdog{tick};
  std::vector<std::string> lines;
};

TEST_F(StationWatchdogTest, AliveWithinTheIntervalSilentPastItAndOnlyChangesAreNews) {
  EXPECT_FALSE(watchdog.Alive()) << "not alive until judged";
  // Judge returns true when the verdict changes. Here it changes from not alive to alive, but only
  // the later changes write a line.
  EXPECT_TRUE(watchdog.Judge());
  EXPECT_TRUE(watchdog.Alive());
  EXPECT_TRUE(lines.empty()) << "the first verdict at start-up is no news";
  // Silence starts only past the interval: it is still alive at 5000 ms and silent at 5001 ms.
  EXPECT_EQ(watchdog.UntilSilent(), TickSpan(5001));

  tick.Advance(5000);
  EXPECT_FALSE(watchdog.Judge()) << "exactly the interval is still alive";
  EXPECT_EQ(watchdog.UntilSilent(), TickSpan(1));
  tick.Advance(1);
  EXPECT_TRUE(watchdog.Judge());
  EXPECT_FALSE(watchdog.Alive());
  EXPECT_FALSE(watchdog.Judge()) << "the same verdict again is no change";

  // A packet restarts the interval. The next Judge flips back to alive and gives the second line.
  watchdog.PacketSeen();
  EXPECT_TRUE(watchdog.Judge());
  EXPECT_TRUE(watchdog.Alive());
  const std::vector<std::string> expected = {"station silent: no packet within the watchdog interval",
                                             "station alive again"};
  EXPECT_EQ(lines, expected);
}

TEST_F(StationWatchdogTest, TheIntervalComesFromDaysAndANegativeOneIsZero) {
  // 10/1440 days is ten minutes, or 600000 ms. A negative interval is held at 0.
  const std::pair<double, std::uint64_t> cases[] = {{10.0 / 1440.0, 600000}, {kFiveSeconds, 5000}, {-1.0, 0}};
  for (const auto& [days, ms] : cases) {
    watchdog.SetInterval(days);
    EXPECT_EQ(watchdog.IntervalMs(), ms) << days;
  }
}

// Fragments are counted always, reported at most once a minute with the
// number since the last line.
TEST_F(StationWatchdogTest, FragmentsAreCountedAndReportedOnceAMinute) {
  // The first fragment is reported at once with a count of 1. The two at 59999 ms are only
  // counted. The one at 60000 ms ends the minute and reports 3, the two plus itself.
  watchdog.FragmentSeen();
  tick.Advance(59999);
  watchdog.FragmentSeen();
  watchdog.FragmentSeen();
  tick.Advance(1);
  watchdog.FragmentSeen();
  EXPECT_EQ(watchdog.Fragments(), 4u);
  const std::vector<std::string> expected = {"1 incomplete delivery(ies) from the station (noisy line?)",
                                             "3 incomplete delivery(ies) from the station (noisy line?)"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace drvvzt
