// The Win32 event loop: timers by their deadlines, calls posted from other
// threads in order, a stop from anywhere, a handle that ticks its timer, and
// the serial port on it as the serial component uses it: packets cut by
// count, a fragment cut at its 100 ms deadline, the acknowledgement written,
// a pulled device ticking once; no ticks while the line is idle.
#include "platform/event_loop_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_device.h"
#include "platform/stop_signals.h"
#include "tests/support/captured_reports.h"
#include "tests/support/test_line.h"

namespace drvvzt {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a loop that a failing test would leave running: the loop is told to
// stop if the test has not finished within a generous limit.
class Watchdog {
public:
  explicit Watchdog(EventLoop& loop, std::chrono::seconds limit = std::chrono::seconds(30))
      : thread_([this, &loop, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            loop.Quit();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  bool Fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;   // guarded by mutex_
  bool fired_ = false;  // guarded by mutex_
  std::thread thread_;
};

TEST(Win32EventLoop, WakeUpsComeInTheOrderOfTheirDeadlines) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  std::vector<std::string> ticks;
  auto late = loop.NewTimer();
  auto early = loop.NewTimer();
  auto stopped = loop.NewTimer();
  late->Start(0, [&] {
    ticks.push_back("late");
    loop.Quit();
  });
  early->Start(0, [&] { ticks.push_back("early"); });
  stopped->Start(0, [&] { ticks.push_back("stopped"); });
  late->WakeIn(60);
  early->WakeIn(10);
  stopped->WakeIn(5);
  stopped->Stop();
  loop.Run();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(ticks, (std::vector<std::string>{"early", "late"}));
}

TEST(Win32EventLoop, APeriodTicksUntilStoppedAndACancelledWakeNever) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  int periods = 0;
  auto period = loop.NewTimer();
  auto cancelled = loop.NewTimer();
  bool cancelled_ticked = false;
  cancelled->Start(0, [&] { cancelled_ticked = true; });
  cancelled->WakeIn(1);
  cancelled->CancelWake();
  period->Start(5, [&] {
    if (++periods == 3) {
      period->Stop();
      loop.Post([&] { loop.Quit(); });
    }
  });
  loop.Run();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(periods, 3);
  EXPECT_FALSE(cancelled_ticked);
}

TEST(Win32EventLoop, PostedCallsRunInOrderOnTheLoopsThread) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      loop.Post([&, i] {
        order.push_back(i);
        threads.push_back(::GetCurrentThreadId());
      });
    }
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();
  poster.join();
  EXPECT_FALSE(watchdog.Fired());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  for (const DWORD thread : threads) EXPECT_EQ(thread, ::GetCurrentThreadId());
}

// Quit from another thread ends a loop that waits for nothing at all.
TEST(Win32EventLoop, QuitFromAnotherThreadEndsAnIdleLoop) {
  Win32EventLoop loop;
  std::mutex mutex;
  std::condition_variable running_cv;
  bool running = false;
  loop.Post([&] {
    std::lock_guard lock(mutex);
    running = true;
    running_cv.notify_all();
  });
  std::thread stopper([&] {
    std::unique_lock lock(mutex);
    running_cv.wait(lock, [&] { return running; });
    loop.Quit();
  });
  loop.Run();
  stopper.join();
  SUCCEED();
}

// A stop (Ctrl-C, the console closed, the service manager's stop control)
// ends Run in order: what was posted before it has run.
class Win32EventLoopStopTest : public ::testing::Test {
protected:
  void SetUp() override {
    InstallStopSignals();
    ClearStopSignal();
  }
  void TearDown() override { ClearStopSignal(); }
};

TEST_F(Win32EventLoopStopTest, EndsRunAfterTheCallsPostedBeforeIt) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  loop.QuitOnStopSignal();
  std::vector<int> ran;
  std::thread sender([&] {
    loop.Post([&] { ran.push_back(1); });
    loop.Post([&] { ran.push_back(2); });
    RaiseStop();
  });
  loop.Run();
  sender.join();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_TRUE(StopSignalReceived());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A stop that came while the driver was starting ends the run at once; a
// loop not asked to quit on it goes on.
TEST_F(Win32EventLoopStopTest, AStopBeforeRunEndsItAtOnceWhereAsked) {
  RaiseStop();
  {
    Win32EventLoop loop;
    Watchdog watchdog(loop);
    loop.QuitOnStopSignal();
    loop.Run();
    EXPECT_FALSE(watchdog.Fired());
  }
  Win32EventLoop deaf;
  Watchdog watchdog(deaf, std::chrono::seconds(1));
  deaf.Run();
  EXPECT_TRUE(watchdog.Fired()) << "only its own Quit ends a loop that does not quit on a stop";
}

TEST(Win32EventLoop, AWatchedHandleTicksItsTimerAndAFailingTickIsReported) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  testing::CapturedReports reports;
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  int ticks = 0;
  auto timer = loop.NewTimer();
  timer->Start(0, [&] {
    ::ResetEvent(event);
    if (++ticks == 1) {
      // The loop goes on after this tick fails: the next signal ticks again.
      loop.Post([&] { ::SetEvent(event); });
      throw std::runtime_error("handler on fire");
    }
    loop.Quit();
  });
  ASSERT_TRUE(timer->WatchArrivals(reinterpret_cast<WaitHandle>(event)));
  std::thread signaller([&] { ::SetEvent(event); });
  loop.Run();
  signaller.join();
  ::CloseHandle(event);
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(reports.Containing("timer tick failed: handler on fire").size(), 1u);
}

// The serial component's poll in miniature: arrivals tick it, complete
// packets are cut by count and acknowledged, the rest waits for its deadline.
class StationReader {
public:
  static constexpr std::size_t kPacket = 38;
  static constexpr auto kFragmentTimeout = std::chrono::milliseconds(100);

  StationReader(EventLoop& loop, SerialDevice& device) : loop_(loop), device_(device), timer_(loop.NewTimer()) {
    timer_->Start(0, [this] { Poll(); });
    watched_ = timer_->WatchArrivals(device_.ArrivalHandle());
  }

  std::vector<std::string> packets;
  std::vector<std::string> fragments;
  std::function<void()> on_packet;
  int ticks = 0;
  bool gone = false;
  bool watched_ = false;
  // Ends the loop once the reader has seen this much.
  std::size_t quit_after_packets = 0;
  std::size_t quit_after_fragments = 0;

private:
  void Poll() {
    ++ticks;
    if (DeviceGone(device_.CheckHangUp())) {
      gone = true;
      timer_->WatchArrivals(kNoWaitHandle);
      loop_.Quit();
      return;
    }
    device_.ClearArrival();
    std::uint32_t queued = 0;
    if (!device_.InputQueued(queued).ok()) return;
    while (queued >= kPacket) {
      packets.push_back(Take(kPacket));
      if (on_packet) on_packet();
      const std::uint8_t ack[] = {'O', 'K', '\r', '\n'};
      std::size_t written = 0;
      (void)device_.Write(ack, sizeof ack, written);  // what the station receives is checked
      queued -= kPacket;
      fragment_start_.reset();
    }
    if (queued > 0) {
      const auto now = Clock::now();
      if (!fragment_start_) fragment_start_ = now;
      if (now - *fragment_start_ >= kFragmentTimeout) {
        fragments.push_back(Take(queued));
        fragment_start_.reset();
      } else {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*fragment_start_ + kFragmentTimeout - now);
        timer_->WakeIn(static_cast<std::uint32_t>(left.count()));
      }
    }
    if (quit_after_packets > 0 && packets.size() >= quit_after_packets && fragments.size() >= quit_after_fragments) {
      loop_.Quit();
    }
  }

  std::string Take(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    EXPECT_TRUE(device_.Read(reinterpret_cast<std::uint8_t*>(bytes.data()), count, got).ok());
    bytes.resize(got);
    return bytes;
  }

  EventLoop& loop_;
  SerialDevice& device_;
  std::unique_ptr<PollTimer> timer_;
  std::optional<Clock::time_point> fragment_start_;
};

std::string Packet(char fill) { return std::string(StationReader::kPacket, fill); }

TEST(Win32EventLoopSerial, PacketsAreCutByCountAndAFragmentAtItsDeadline) {
  testing::TestLine line;
  ASSERT_TRUE(line.ok());
  SerialDevice device;
  ASSERT_TRUE(device.Open(line.DevicePath()).ok());
  ASSERT_TRUE(device.ApplyLineSettings(SerialLineSettings{}).ok());
  ASSERT_TRUE(device.FlushBoth().ok());

  Win32EventLoop loop;
  Watchdog watchdog(loop);
  StationReader reader(loop, device);
  ASSERT_TRUE(reader.watched_);
  reader.quit_after_packets = 2;
  reader.quit_after_fragments = 1;
  // Two packets and the start of a third that never comes whole.
  const std::string fragment = "1234567890";
  loop.Post([&] { ASSERT_TRUE(line.Send(Packet('a') + Packet('b') + fragment)); });
  loop.Run();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(reader.packets, (std::vector<std::string>{Packet('a'), Packet('b')}));
  EXPECT_EQ(reader.fragments, std::vector<std::string>{fragment});
  EXPECT_EQ(line.Receive(8, 5000), "OK\r\nOK\r\n");
  // The bytes' arrival and the fragment's deadline: a handful of ticks, not a
  // poll every few milliseconds while the fragment waits.
  EXPECT_LE(reader.ticks, 4) << "the loop spun while a fragment waited";
}

// The line idles: the loop sleeps until the station sends again, and a pulled
// device ticks the poll once, which finds it gone.
TEST(Win32EventLoopSerial, AnIdleLineCostsNoTicksAndAPulledDeviceTicksOnce) {
  testing::TestLine line;
  ASSERT_TRUE(line.ok());
  SerialDevice device;
  ASSERT_TRUE(device.Open(line.DevicePath()).ok());
  ASSERT_TRUE(device.ApplyLineSettings(SerialLineSettings{}).ok());
  ASSERT_TRUE(device.FlushBoth().ok());

  Win32EventLoop loop;
  Watchdog watchdog(loop);
  StationReader reader(loop, device);
  // After the packet the line idles for a while, then the adapter is pulled.
  auto idle = loop.NewTimer();
  int ticks_before_the_pull = -1;
  idle->Start(0, [&] {
    ticks_before_the_pull = reader.ticks;
    line.Pull();
  });
  reader.on_packet = [&] { idle->WakeIn(300); };
  loop.Post([&] { ASSERT_TRUE(line.Send(Packet('a'))); });
  loop.Run();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(reader.packets.size(), 1u);
  EXPECT_TRUE(reader.gone);
  EXPECT_EQ(reader.ticks, ticks_before_the_pull + 1) << "only the pull ticked the poll after the packet";
}

}  // namespace
}  // namespace drvvzt
