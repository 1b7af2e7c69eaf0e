// The driver's loop on POSIX; see driver_loop.h.
#include "platform/driver_loop.h"

#include "platform/event_loop_posix.h"

namespace drvvzt {

std::unique_ptr<EventLoop> MakeDriverLoop(SysError& error) {
  auto loop = std::make_unique<PosixEventLoop>();
  if (loop->Error()) {
    error = *loop->Error();
    return nullptr;
  }
  // A signal during start-up ends the run as soon as the loop turns.
  loop->QuitOnStopSignal();
  return loop;
}

}  // namespace drvvzt
