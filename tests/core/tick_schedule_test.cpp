// When the driver's next tick comes: the 200 ms pace while busy, the earliest
// due otherwise, and a change bringing it within 200 ms.
#include "core/tick_schedule.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_poll_timer.h"

namespace drvvzt {
namespace {

class TickScheduleTest : public ::testing::Test {
protected:
  testing::FakeTickClock tick{0xFFFFFF00u};  // the counter wraps during the tests
  ManualPollTimer timer;
  TickSchedule schedule{timer, tick};
  int ticks = 0;
};

TEST_F(TickScheduleTest, TheFirstTickComesAfterThePaceAndStopEndsThem) {
  schedule.Start([this] { ++ticks; });
  EXPECT_EQ(timer.PeriodMs(), 0u) << "no period: wake-ups only";
  EXPECT_EQ(timer.WakeDelay(), kDriverTickMs);
  ASSERT_TRUE(timer.FireWake());
  EXPECT_EQ(ticks, 1);
  schedule.Stop();
  EXPECT_FALSE(timer.Running());
  schedule.Plan(true, 0);
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), std::nullopt) << "a stopped schedule asks for nothing";
}

TEST_F(TickScheduleTest, BusyKeepsThePaceIdleSleepsUntilTheEarliestDueWithinLimits) {
  schedule.Start([] {});
  struct Case {
    bool busy;
    std::uint32_t due_ms;
    std::uint32_t delay_ms;
  } cases[] = {
      {true, 5000, kDriverTickMs}, {true, 1, kDriverTickMs},  {false, 700, 700},
      {false, 0, 1},               {false, 5000, kDriverIdleTickMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.busy << " " << c.due_ms);
    schedule.Plan(c.busy, c.due_ms);
    EXPECT_EQ(schedule.NextDelayMs(), c.delay_ms);
    EXPECT_EQ(timer.WakeDelay(), c.delay_ms);
  }
}

// A packet or a change of the port or the link: the next tick within 200 ms,
// never later than it was already due.
TEST_F(TickScheduleTest, AChangeBringsTheNextTickWithinThePace) {
  schedule.Start([] {});
  schedule.Plan(false, kDriverIdleTickMs);
  tick.Advance(500);
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), kDriverTickMs);

  schedule.Plan(false, 150);
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), 150u) << "already due sooner";
  tick.Advance(400);
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), 150u) << "overdue: the wake-up asked for stands";
}

}  // namespace
}  // namespace drvvzt
