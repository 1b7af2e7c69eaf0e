// The driver with its operator window, assembled: the Qt loop, the window (a
// DriverView), the core on the loop, and the window handed a
// reference to the core. Building it starts nothing; Start() runs the start-up
// sequence, and the destructor shuts the core down before anything it
// reports to goes away.
//
// The window's thread only; needs a QApplication.
#pragma once

#include <memory>

#include "core/driver.h"
#include "platform/clock.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_event_loop.h"

namespace drvvzt {

class WindowDriver {
public:
  explicit WindowDriver(DateTimeClock& clock = SystemDateTime(), TickClock& tick = SystemTick());
  ~WindowDriver();
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  // Start-up in the current directory: the core's start, then the message it
  // left for the operator (which waits for the operator).
  void Start();
  // Shut-down, once: the window's ShutdownCore (the core's shut-down).
  void Stop();

  QtEventLoop& Loop() { return loop_; }
  MainWindow& Window() const { return *window_; }
  Driver& Core() const { return *core_; }

private:
  std::unique_ptr<Driver> MakeCore(DateTimeClock& clock, TickClock& tick);

  // In the order they depend on each other; destroyed the other way round.
  // Calls still queued for the core die with the loop, after the core.
  QtEventLoop loop_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Driver> core_;
};

}  // namespace drvvzt
