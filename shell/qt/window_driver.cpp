#include "shell/qt/window_driver.h"

#include <filesystem>
#include <utility>

namespace drvvzt {

WindowDriver::WindowDriver(DateTimeClock& clock, TickClock& tick)
    : window_(std::make_unique<MainWindow>()),
      core_(MakeCore(clock, tick)) {
  window_->Attach(*core_);
}

WindowDriver::~WindowDriver() { Stop(); }

// The one place the window program builds its core: on the window's loop,
// from the system's ports in the current directory, with the clocks given.
std::unique_ptr<Driver> WindowDriver::MakeCore(DateTimeClock& clock, TickClock& tick) {
  DriverPorts ports = SystemPorts(std::filesystem::current_path().string(), loop_);
  ports.clock = &clock;
  ports.tick = &tick;
  return std::make_unique<Driver>(*window_, std::move(ports));
}

void WindowDriver::Start() {
  window_->StartCore();
  core_->ShowStartUpMessage();
}

void WindowDriver::Stop() { window_->ShutdownCore(); }

}  // namespace drvvzt
