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
  EXPECT_EQ(timer.WakeDelay(), TimerMs(kDriverTick));
  ASSERT_TRUE(timer.FireWake());
  EXPECT_EQ(ticks, 1);
  schedule.Stop();
  EXPECT_FALSE(timer.Running());
  schedule.Plan(true, TickSpan(0));
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), std::nullopt) << "a stopped schedule asks for nothing";
}

TEST_F(TickScheduleTest, BusyKeepsThePaceIdleSleepsUntilTheEarliestDueWithinLimits) {
  schedule.Start([] {});
  struct Case {
    bool busy;
    TickSpan due;
    TickSpan delay;
  } cases[] = {
      {true, TickSpan(5000), kDriverTick}, {true, TickSpan(1), kDriverTick},  {false, TickSpan(700), TickSpan(700)},
      {false, TickSpan(0), TickSpan(1)},   {false, TickSpan(5000), kDriverIdleTick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.busy << " " << c.due.count());
    schedule.Plan(c.busy, c.due);
    EXPECT_EQ(schedule.NextDelay(), c.delay);
    EXPECT_EQ(timer.WakeDelay(), TimerMs(c.delay));
  }
}

// A packet or a change of the port or the link: the next tick within 200 ms,
// never later than it was already due.
TEST_F(TickScheduleTest, AChangeBringsTheNextTickWithinThePace) {
  schedule.Start([] {});
  schedule.Plan(false, kDriverIdleTick);
  tick.Advance(500);
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), TimerMs(kDriverTick));

  schedule.Plan(false, TickSpan(150));
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), 150u) << "already due sooner";
  tick.Advance(400);
  schedule.Soon();
  EXPECT_EQ(timer.WakeDelay(), 150u) << "overdue: the wake-up asked for stands";
}

}  // namespace
}  // namespace drvvzt
