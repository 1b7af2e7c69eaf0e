#include "shell/qt/window_driver.h"

#include <utility>

namespace drvvzt {

WindowDriver::WindowDriver(DateTimeClock& clock, TickClock& tick)
    : serial_poll_(loop_.NewTimer()),
      tick_timer_(loop_.NewTimer()),
      window_(std::make_unique<TForm1>()),
      core_(MakeCore(clock, tick)) {
  window_->Attach(*core_);
}

WindowDriver::~WindowDriver() { Stop(); }

// The one place the window program builds its core: on the window's loop.
std::unique_ptr<DriverCore> WindowDriver::MakeCore(DateTimeClock& clock, TickClock& tick) {
  return std::make_unique<DriverCore>(*window_, clock, tick, *serial_poll_, *tick_timer_,
                                      [this](UiHandOff::Call call) { loop_.Post(std::move(call)); });
}

void WindowDriver::Start() {
  window_->FormCreate();
  core_->ShowStartUpMessage();
}

void WindowDriver::Stop() { window_->FormDestroy(); }

}  // namespace drvvzt
