// The loop the driver runs on: one thread that owns the serial component, the
// station chain and the driver's tick, woken by its timers, by arrivals on the
// serial device, by calls handed over from other threads (the server link's
// reports, the outbox's acknowledgements) and by a stop request.
//
// There are three: the driver's own (event_loop_posix.h; a Win32 one beside
// it), the Qt window's (shell/qt/qt_event_loop.h) and, later, the Win32
// window's. The driver asks any of them for the same things.
//
// Thread use: NewTimer(), Run() and the timers on the loop's thread; Post()
// and Quit() from any thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/poll_timer.h"

namespace drvvzt {

class EventLoop {
public:
  using Call = std::function<void()>;

  virtual ~EventLoop() = default;

  // A timer whose ticks run on the loop's thread.
  virtual std::unique_ptr<PollTimer> NewTimer() = 0;
  // Runs call on the loop's thread, after what runs now; calls run in the
  // order they were posted. Calls posted after Quit() may never run.
  virtual void Post(Call call) = 0;
  // Turns until Quit().
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

}  // namespace drvvzt
