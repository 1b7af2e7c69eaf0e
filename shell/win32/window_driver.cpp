/*
 * Builds the window, gives the core the system ports on the loop with the supplied clocks,
 * attaches the window to that core, and lets the loop route dialog keys to the window.
 */
#include "shell/win32/window_driver.h"

#include <filesystem>
#include <utility>

namespace drvvzt {

WindowDriver::WindowDriver(const std::string& work_dir, DateTimeClock& clock, TickClock& tick)
    : window_(std::make_unique<MainWindow>()) {
  DriverPorts ports =
      SystemPorts(work_dir.empty() ? std::filesystem::current_path().string() : work_dir, loop_);
  ports.clock = &clock;
  ports.tick = &tick;
  core_ = std::make_unique<Driver>(*window_, std::move(ports));
  window_->Attach(*core_);
  loop_.SetKeyboardWindow(window_->Handle());
}

WindowDriver::~WindowDriver() { Stop(); }

void WindowDriver::Start() {
  window_->StartCore();
  core_->ShowStartUpMessage();
}

void WindowDriver::Stop() { window_->ShutdownCore(); }

}  // namespace drvvzt
