// The driver's own event loop on the real clock and real descriptors: ticks by
// period and by wake-up, arrivals on a pipe, calls posted from other threads
// in their order, Quit and the stop signals ending Run, and failures that do
// not end it. Every wait is for state: an observer timer or the tick itself
// ends the run, and a generous guard only keeps a broken loop from hanging
// the test.
#include "platform/event_loop_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "tests/support/captured_reports.h"

namespace drvvzt {
namespace {

using testing::CapturedReports;

constexpr std::uint32_t kGuardMs = 20000;

// Runs the loop until something quits it; false when only the guard did.
bool RunGuarded(PosixEventLoop& loop) {
  bool guard_fired = false;
  auto guard = loop.NewTimer();
  guard->Start(0, [&] {
    guard_fired = true;
    loop.Quit();
  });
  guard->WakeIn(kGuardMs);
  loop.Run();
  return !guard_fired;
}

// A pipe whose ends close with it.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) read_end = fds[0], write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  bool Write() const { return ::write(write_end, "x", 1) == 1; }
  int Drain() const {
    char buffer[16];
    const ssize_t n = ::read(read_end, buffer, sizeof buffer);
    return n > 0 ? static_cast<int>(n) : 0;
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(PosixEventLoopTest, MakesItsWakeUpDescriptor) {
  PosixEventLoop loop;
  EXPECT_FALSE(loop.Error().has_value()) << loop.Error()->Text();
}

TEST(PosixEventLoopTest, APeriodTicksAgainUntilStopped) {
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(2, [&] {
    if (++ticks == 3) loop.Quit();
  });
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks, 3);
}

// What a timer set up one way has ticked by the time a later wake-up of
// another timer ends the run. The loop serves the earliest deadline first, so
// a wake-up that should have come before the observer's has come, however
// late the thread ran.
struct WakeCase {
  const char* name;
  std::function<void(PollTimer&, const std::function<void()>&)> setup;
  int ticks;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class PosixEventLoopWakeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(PosixEventLoopWakeTest, TicksByTheTimeOfALaterWakeUp) {
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int ticks = 0;
  GetParam().setup(*timer, [&ticks] { ++ticks; });
  int ticks_seen = -1;
  auto observer = loop.NewTimer();
  observer->Start(0, [&] {
    ticks_seen = ticks;
    loop.Quit();
  });
  observer->WakeIn(40);
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks_seen, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixEventLoopWakeTest,
    ::testing::Values(
        WakeCase{"AWakeUpTicksOnce",
                 [](PollTimer& t, const std::function<void()>& tick) {
                   t.Start(0, tick);
                   t.WakeIn(5);
                 },
                 1},
        WakeCase{"AWakeUpOfZeroTicksWhenIdle",
                 [](PollTimer& t, const std::function<void()>& tick) {
                   t.Start(0, tick);
                   t.WakeIn(0);
                 },
                 1},
        WakeCase{"ALaterWakeUpReplacesTheEarlierOne",
                 [](PollTimer& t, const std::function<void()>& tick) {
                   t.Start(0, tick);
                   t.WakeIn(5);
                   t.WakeIn(60000);
                 },
                 0},
        WakeCase{"ACancelledWakeUpNeverTicks",
                 [](PollTimer& t, const std::function<void()>& tick) {
                   t.Start(0, tick);
                   t.WakeIn(5);
                   t.CancelWake();
                 },
                 0},
        WakeCase{"StopDropsThePeriodAndTheWakeUp",
                 [](PollTimer& t, const std::function<void()>& tick) {
                   t.Start(5, tick);
                   t.WakeIn(5);
                   t.Stop();
                 },
                 0},
        WakeCase{"AStoppedTimerTakesNoWakeUp",
                 [](PollTimer& t, const std::function<void()>&) { t.WakeIn(5); }, 0},
        WakeCase{"StartingAgainDropsAPendingWakeUp",
                 [](PollTimer& t, const std::function<void()>& tick) {
                   t.Start(0, tick);
                   t.WakeIn(5);
                   t.Start(0, tick);
                 },
                 0}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

// The serial poll asks for its next tick from inside the tick.
TEST(PosixEventLoopTest, ATickMayAskForTheNextOne) {
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(0, [&] {
    if (++ticks == 5) {
      loop.Quit();
    } else {
      timer->WakeIn(ticks % 2 == 0 ? 0 : 1);
    }
  });
  timer->WakeIn(0);
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks, 5);
}

// A tick may drop another timer that is due in the same turn.
TEST(PosixEventLoopTest, ATimerDroppedByAnotherTickDoesNotTick) {
  PosixEventLoop loop;
  auto first = loop.NewTimer();
  auto second = loop.NewTimer();
  bool second_ticked = false;
  first->Start(0, [&] { second.reset(); });
  second->Start(0, [&] { second_ticked = true; });
  first->WakeIn(1);
  second->WakeIn(2);
  auto observer = loop.NewTimer();
  observer->Start(0, [&] { loop.Quit(); });
  observer->WakeIn(30);
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(second_ticked);
}

TEST(PosixEventLoopTest, BytesOnAWatchedDescriptorTickItsTimer) {
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int bytes = 0;
  timer->Start(0, [&] {
    bytes += pipe.Drain();
    if (bytes == 2) loop.Quit();
  });
  ASSERT_TRUE(timer->WatchArrivals(pipe.read_end));
  // From another thread while the loop sleeps without any deadline of its own.
  std::thread writer([&] { EXPECT_TRUE(pipe.Write() && pipe.Write()); });
  const bool quit = RunGuarded(loop);
  writer.join();
  ASSERT_TRUE(quit);
  EXPECT_EQ(bytes, 2);
}

// Bytes wait on the pipe, but the timer is not to tick for them.
struct QuietArrivalCase {
  const char* name;
  std::function<void(PollTimer&, int fd, const std::function<void()>&)> setup;
};

void PrintTo(const QuietArrivalCase& c, std::ostream* os) { *os << c.name; }

class PosixEventLoopQuietArrivalTest : public ::testing::TestWithParam<QuietArrivalCase> {};

TEST_P(PosixEventLoopQuietArrivalTest, NoTick) {
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  ASSERT_TRUE(pipe.Write());
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int ticks = 0;
  GetParam().setup(*timer, pipe.read_end, [&] { ++ticks; });
  auto observer = loop.NewTimer();
  observer->Start(0, [&] { loop.Quit(); });
  observer->WakeIn(30);
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixEventLoopQuietArrivalTest,
    ::testing::Values(
        QuietArrivalCase{"WatchDropped",
                         [](PollTimer& t, int fd, const std::function<void()>& tick) {
                           t.Start(0, tick);
                           ASSERT_TRUE(t.WatchArrivals(fd));
                           ASSERT_TRUE(t.WatchArrivals(kNoWaitHandle));
                         }},
        QuietArrivalCase{"TimerStopped",
                         [](PollTimer& t, int fd, const std::function<void()>& tick) {
                           t.Start(0, tick);
                           ASSERT_TRUE(t.WatchArrivals(fd));
                           t.Stop();
                         }},
        QuietArrivalCase{"TimerNeverStarted",
                         [](PollTimer& t, int fd, const std::function<void()>&) {
                           ASSERT_TRUE(t.WatchArrivals(fd));
                         }}),
    [](const ::testing::TestParamInfo<QuietArrivalCase>& info) { return std::string(info.param.name); });

// A descriptor closed without dropping its watch would wake the loop at every
// turn; it is dropped once, and said so.
TEST(PosixEventLoopTest, ADescriptorClosedWhileWatchedIsDroppedWithALine) {
  CapturedReports reports;
  auto pipe = std::make_unique<Pipe>();
  ASSERT_GE(pipe->read_end, 0);
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(0, [&] { ++ticks; });
  ASSERT_TRUE(timer->WatchArrivals(pipe->read_end));
  pipe.reset();
  auto observer = loop.NewTimer();
  observer->Start(0, [&] { loop.Quit(); });
  observer->WakeIn(30);
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(reports.Containing("closed while watched").size(), 1u);
}

TEST(PosixEventLoopTest, CallsPostedFromAnotherThreadRunInTheirOrder) {
  PosixEventLoop loop;
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool on_loop_thread = true;
  constexpr int kCalls = 2000;
  std::thread poster([&] {
    for (int i = 0; i < kCalls; ++i) {
      loop.Post([&, i] {
        on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
        order.push_back(i);
        if (i == kCalls - 1) loop.Quit();
      });
    }
  });
  const bool quit = RunGuarded(loop);
  poster.join();
  ASSERT_TRUE(quit);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(on_loop_thread);
}

// A call posted by a running call runs after it, not inside it.
TEST(PosixEventLoopTest, ACallPostedFromTheLoopRunsAfterTheCurrentOne) {
  PosixEventLoop loop;
  std::vector<std::string> order;
  loop.Post([&] {
    loop.Post([&] {
      order.push_back("inner");
      loop.Quit();
    });
    order.push_back("outer");
  });
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST(PosixEventLoopTest, QuitFromAnotherThreadEndsRun) {
  PosixEventLoop loop;
  std::thread quitter([&] { loop.Quit(); });
  const bool quit = RunGuarded(loop);
  quitter.join();
  EXPECT_TRUE(quit);
}

// A stop during start-up comes before the loop turns; each Quit ends one Run.
TEST(PosixEventLoopTest, AQuitBeforeRunEndsItAtOnceAndOnlyOnce) {
  PosixEventLoop loop;
  loop.Quit();
  loop.Run();
  bool posted_ran = false;
  loop.Post([&] {
    posted_ran = true;
    loop.Quit();
  });
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_TRUE(posted_ran);
}

// A tick or a posted call that throws is reported with its cause, and the
// loop goes on serving the same timer and the next calls.
TEST(PosixEventLoopTest, FailuresAreReportedAndTheLoopGoesOn) {
  CapturedReports reports;
  PosixEventLoop loop;
  auto timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(0, [&] {
    if (++ticks == 1) {
      timer->WakeIn(0);
      throw std::runtime_error("tick broke");
    }
    loop.Post([] { throw std::runtime_error("call broke"); });
    loop.Post([&] { loop.Quit(); });
  });
  timer->WakeIn(0);
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(reports.Containing("timer tick failed: tick broke").size(), 1u);
  EXPECT_EQ(reports.Containing("call handed to the driver's thread failed: call broke").size(), 1u);
}

class PosixEventLoopStopSignalTest : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    InstallStopSignals();
    ClearStopSignal();
  }
  void TearDown() override { ClearStopSignal(); }
  // A signal, or 0: a stop raised by other means (RaiseStop).
  static void Stop(int signal) {
    if (signal == 0) {
      RaiseStop();
    } else {
      ::kill(::getpid(), signal);
    }
  }
};

// The signal ends Run in order: what was posted before it has run.
TEST_P(PosixEventLoopStopSignalTest, EndsRunAfterTheCallsPostedBeforeIt) {
  PosixEventLoop loop;
  loop.QuitOnStopSignal();
  std::vector<int> ran;
  std::thread sender([&] {
    loop.Post([&] { ran.push_back(1); });
    loop.Post([&] { ran.push_back(2); });
    Stop(GetParam());
  });
  const bool quit = RunGuarded(loop);
  sender.join();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(StopSignalReceived());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A signal that came while the driver was starting ends the run at once.
TEST_P(PosixEventLoopStopSignalTest, ASignalBeforeRunEndsItAtOnce) {
  Stop(GetParam());
  ASSERT_TRUE(StopSignalReceived());
  PosixEventLoop loop;
  loop.QuitOnStopSignal();
  EXPECT_TRUE(RunGuarded(loop));
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixEventLoopStopSignalTest, ::testing::Values(SIGTERM, SIGINT, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm"
                                              : info.param == SIGINT ? "Sigint"
                                                                     : "Raised");
                         });

}  // namespace
}  // namespace drvvzt
