// The Win32 window's loop: posted calls in order and from other threads, a
// quit that waits for them, timers (period, wake-up, arrivals), and all of it
// still turning while a nested message loop runs, as under a modal dialog.
#include "shell/win32/window_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/windows_api.h"

namespace drvvzt {
namespace {

TEST(WindowLoopTest, CallsPostedFromAnotherThreadRunInOrderBeforeTheQuit) {
  WindowLoop loop;
  ASSERT_FALSE(loop.Error().has_value()) << loop.Error()->Text();
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> ran;
  bool all_on_loop_thread = true;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      loop.Post([&, i] {
        ran.push_back(i);
        all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
      });
    }
    loop.Quit();
  });
  loop.Run();
  poster.join();
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_TRUE(all_on_loop_thread);
}

TEST(WindowLoopTest, AQuitBeforeRunEndsItAndTheLoopStaysQuit) {
  WindowLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  loop.Quit();
  loop.Run();
  EXPECT_TRUE(ran);
  loop.Run();  // returns at once: a second Run of a quit loop would hang the test
}

TEST(WindowLoopTest, ACallThatThrowsDoesNotEndTheLoop) {
  WindowLoop loop;
  bool later_ran = false;
  loop.Post([] { throw std::runtime_error("posted call fails on purpose"); });
  loop.Post([&] { later_ran = true; });
  loop.Quit();
  loop.Run();
  EXPECT_TRUE(later_ran);
}

TEST(WindowLoopTest, PeriodTicksUntilStopped) {
  WindowLoop loop;
  std::unique_ptr<PollTimer> timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(1, [&] {
    if (++ticks == 3) {
      timer->Stop();
      // Stopped: a tick after this would be counted before the quit runs.
      loop.Post([&] { loop.Quit(); });
    }
  });
  loop.Run();
  EXPECT_EQ(ticks, 3);
}

TEST(WindowLoopTest, AWakeUpTicksOnceAndACancelledOneNever) {
  WindowLoop loop;
  std::unique_ptr<PollTimer> woken = loop.NewTimer();
  std::unique_ptr<PollTimer> cancelled = loop.NewTimer();
  std::unique_ptr<PollTimer> ender = loop.NewTimer();
  int woken_ticks = 0;
  int cancelled_ticks = 0;
  woken->Start(0, [&] { ++woken_ticks; });
  cancelled->Start(0, [&] { ++cancelled_ticks; });
  cancelled->WakeIn(0);
  cancelled->CancelWake();
  woken->WakeIn(0);
  // Ends well after both wake-ups would have come; a second tick of the
  // woken timer would have come with them.
  int ender_ticks = 0;
  ender->Start(0, [&] {
    if (++ender_ticks < 5) {
      ender->WakeIn(20);
    } else {
      loop.Quit();
    }
  });
  ender->WakeIn(20);
  loop.Run();
  EXPECT_EQ(woken_ticks, 1);
  EXPECT_EQ(cancelled_ticks, 0);
}

TEST(WindowLoopTest, EachArrivalTicksOnceAndStopEndsTheWatch) {
  WindowLoop loop;
  const HANDLE arrival = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // edge-triggered, as the port's
  ASSERT_NE(arrival, nullptr);
  std::unique_ptr<PollTimer> timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(0, [&] {
    ++ticks;
    if (ticks < 3) {
      ::SetEvent(arrival);  // the next arrival, after this one was taken
    } else {
      timer->Stop();
      ::SetEvent(arrival);  // no longer watched
      loop.Quit();
    }
  });
  ASSERT_TRUE(timer->WatchArrivals(reinterpret_cast<WaitHandle>(arrival)));
  ::SetEvent(arrival);
  loop.Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(::WaitForSingleObject(arrival, 0), WAIT_OBJECT_0) << "the last arrival was taken after the stop";
  ::CloseHandle(arrival);
}

// A modal dialog, a message box or the tray menu turns a message loop of its
// own: the driver's timers and the link's calls must go on under it.
TEST(WindowLoopTest, TimersAndPostedCallsRunUnderANestedMessageLoop) {
  WindowLoop loop;
  std::unique_ptr<PollTimer> timer = loop.NewTimer();
  int ticks = 0;
  bool posted_ran = false;
  bool nested_ended = false;
  timer->Start(1, [&] { ++ticks; });
  loop.Post([&] {
    std::thread([&] { loop.Post([&] { posted_ran = true; }); }).join();
    // The nested loop, as DialogBox's: it ends on a message of its own.
    MSG message;
    while (!(ticks >= 3 && posted_ran)) {
      if (::GetMessageW(&message, nullptr, 0, 0) <= 0) break;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    nested_ended = true;
    timer->Stop();
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(nested_ended);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(posted_ran);
}

}  // namespace
}  // namespace drvvzt
