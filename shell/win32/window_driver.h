// The driver with its Win32 operator window, assembled: the window loop, the
// window (a DriverView), the core on the loop, and the window handed a
// reference to the core. Building it starts nothing; Start() runs the
// start-up, and the destructor shuts the core down before anything it
// reports to goes away.
//
// The window's thread only.
#pragma once

#include <memory>
#include <string>

#include "core/driver.h"
#include "platform/clock.h"
#include "shell/win32/main_window.h"
#include "shell/win32/window_loop.h"

namespace drvvzt {

class WindowDriver {
public:
  // Runs in work_dir (the current directory when empty).
  explicit WindowDriver(const std::string& work_dir = "", DateTimeClock& clock = SystemDateTime(),
                        TickClock& tick = SystemTick());
  ~WindowDriver();
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  // Start-up: the core's start, then the message it left for the operator
  // (whose box does not hold up the link: the loop turns under it).
  void Start();
  // Shut-down, once.
  void Stop();

  WindowLoop& Loop() { return loop_; }
  MainWindow& Window() const { return *window_; }
  Driver& Core() const { return *core_; }

private:
  WindowLoop loop_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Driver> core_;
};

}  // namespace drvvzt
