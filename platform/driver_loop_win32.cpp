// The driver's loop on Windows; see driver_loop.h.
#include "platform/driver_loop.h"

#include "platform/event_loop_win32.h"

namespace drvvzt {

std::unique_ptr<EventLoop> MakeDriverLoop(SysError& error) {
  auto loop = std::make_unique<Win32EventLoop>();
  if (loop->Error()) {
    error = *loop->Error();
    return nullptr;
  }
  // A stop during start-up ends the run as soon as the loop turns.
  loop->QuitOnStopSignal();
  return loop;
}

}  // namespace drvvzt
