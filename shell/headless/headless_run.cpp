#include "shell/headless/headless_run.h"

#include <memory>
#include <utility>

#include "core/driver_core.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/event_loop_posix.h"
#include "platform/stop_signals.h"
#include "platform/system_notify.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_view.h"

namespace drvvzt {
namespace {

// The one place this program builds its core: on the driver's own loop, with
// the system's clocks.
std::unique_ptr<DriverCore> MakeCore(HeadlessView& view, EventLoop& loop, PollTimer& serial_poll,
                                     PollTimer& tick_timer) {
  return std::make_unique<DriverCore>(view, SystemDateTime(), SystemTick(), serial_poll, tick_timer,
                                      [&loop](UiHandOff::Call call) { loop.Post(std::move(call)); });
}

}  // namespace

int RunHeadless() {
  InstallStopSignals();
  PosixEventLoop loop;
  if (loop.Error()) {
    Report(Severity::kError, "cannot run the driver's event loop: " + loop.Error()->Text());
    return kExitCannotRun;
  }
  // A signal during start-up ends the run as soon as the loop turns.
  loop.QuitOnStopSignal();

  HeadlessView view;
  const std::unique_ptr<PollTimer> serial_poll = loop.NewTimer();
  const std::unique_ptr<PollTimer> tick_timer = loop.NewTimer();
  const std::unique_ptr<DriverCore> core = MakeCore(view, loop, *serial_poll, *tick_timer);
  view.SetCore(core.get());
  core->Start();
  core->ShowStartUpMessage();
  NotifyReady();
  {
    WatchdogKeepAlive keep_alive(loop);
    loop.Run();
  }
  NotifyStopping();
  core->Close();
  core->Shutdown();
  return ExitStatusAfterShutdown(core->RecordsLost());
}

}  // namespace drvvzt
