#include "shell/headless/headless_run.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "core/driver.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/event_loop_posix.h"
#include "platform/stop_signals.h"
#include "platform/system_notify.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_view.h"

namespace drvvzt {
namespace {

// The one place this program builds its core: on the driver's own loop, from
// the system's ports in the current directory.
std::unique_ptr<Driver> MakeCore(HeadlessView& view, EventLoop& loop) {
  return std::make_unique<Driver>(view, SystemPorts(std::filesystem::current_path().string(), loop));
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
  const std::unique_ptr<Driver> core = MakeCore(view, loop);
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
