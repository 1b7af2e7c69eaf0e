// The window's loop keeps the promises the driver's own loop keeps: calls
// posted from other threads run on the window's thread in their order, one
// that throws is reported and the next runs, Quit ends Run from any thread
// (also before it), and calls still queued when the loop goes never run.
#include "shell/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/shell/qt/qt_test_main.h"
#include "tests/support/captured_reports.h"

namespace drvvzt {
namespace {

using testing::CapturedReports;

// Runs the loop until something quits it; false when only the guard did.
bool RunGuarded(QtEventLoop& loop) {
  bool guard_fired = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guard_fired = true;
    QCoreApplication::quit();
  });
  guard.start(20000);
  loop.Run();
  return !guard_fired;
}

TEST(QtEventLoopTest, CallsPostedFromAnotherThreadRunOnTheWindowThreadInTheirOrder) {
  QtEventLoop loop;
  std::vector<int> order;
  bool on_window_thread = true;
  constexpr int kCalls = 2000;
  std::thread poster([&] {
    for (int i = 0; i < kCalls; ++i) {
      loop.Post([&, i] {
        on_window_thread = on_window_thread && QThread::currentThread() == qApp->thread();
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
  EXPECT_TRUE(on_window_thread);
}

TEST(QtEventLoopTest, ACallThatThrowsIsReportedAndTheNextOneRuns) {
  CapturedReports reports;
  QtEventLoop loop;
  bool next_ran = false;
  loop.Post([] { throw std::runtime_error("call broke"); });
  loop.Post([&] {
    next_ran = true;
    loop.Quit();
  });
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_TRUE(next_ran);
  EXPECT_EQ(reports.Containing("call handed to the driver's thread failed: call broke").size(), 1u);
}

TEST(QtEventLoopTest, QuitFromAnotherThreadOrBeforeRunEndsRun) {
  QtEventLoop loop;
  std::thread quitter([&] { loop.Quit(); });
  quitter.join();
  EXPECT_TRUE(RunGuarded(loop));
}

// The core's calls die with the window program's loop: none runs on a core
// that is gone.
TEST(QtEventLoopTest, CallsStillQueuedWhenTheLoopGoesNeverRun) {
  bool ran = false;
  {
    QtEventLoop doomed;
    doomed.Post([&] { ran = true; });
  }
  QtEventLoop loop;
  loop.Post([&] { loop.Quit(); });
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_FALSE(ran);
}

TEST(QtEventLoopTest, ItsTimersTick) {
  QtEventLoop loop;
  const std::unique_ptr<PollTimer> timer = loop.NewTimer();
  int ticks = 0;
  timer->Start(1, [&] {
    if (++ticks < 3) return;
    timer->Stop();
    loop.Quit();
  });
  ASSERT_TRUE(RunGuarded(loop));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace drvvzt

DRVVZT_QT_TEST_MAIN
