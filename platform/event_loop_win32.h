// The driver's event loop on Windows: one thread waits in
// WaitForMultipleObjectsEx for the first of the timers' deadlines, the
// handles the timers watch (the serial port's arrival event), the calls
// posted from other threads and a stop request; see event_loop.h.
//
// A timer's tick that throws is reported on standard error ("timer tick
// failed") and the loop goes on, as the window's loop does; so is a posted
// call that throws. At most 62 handles are watched at once; a timer asked to
// watch more is refused (WatchArrivals() is false) and polls by its own
// wake-ups.
//
// A loop that was quit stays quit: Run() returns at once after Quit(), also
// when Quit() came before Run() (a stop request that comes early is not lost).
// Run() returns once the calls posted before the Quit() or the stop signal
// have run: the last acknowledgements, the last lines of the link.
//
// After QuitOnStopSignal() a stop signal (platform/stop_signals.h: Ctrl-C,
// the console closed, log-off, shut-down, the service manager's stop) ends
// Run() as Quit() does.
//
// Thread use: as event_loop.h says; Post() and Quit() from any thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/event_loop.h"
#include "platform/sys_error.h"

namespace drvvzt {

class Win32EventLoop final : public EventLoop {
public:
  Win32EventLoop();
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  // The failed call when the loop's wake-up event could not be made; such a
  // loop cannot run (Run() returns at once).
  const std::optional<SysError>& Error() const;

  std::unique_ptr<PollTimer> NewTimer() override;
  void Post(Call call) override;
  void Run() override;
  void Quit() override;

  // From now on a stop signal ends Run() as Quit() does; a signal received
  // before Run() ends it at once. InstallStopSignals() must have run.
  void QuitOnStopSignal();

private:
  struct State;
  class Timer;
  std::shared_ptr<State> state_;
};

}  // namespace drvvzt
