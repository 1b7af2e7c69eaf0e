/*
 * Runs the windowless driver on the platform's own event loop. RunHeadless builds the loop and a
 * Driver wired to a HeadlessView, tells the service manager when it is ready and when it stops,
 * and turns the shutdown into an exit status. RunHeadlessInWorkingDirectory takes the directory
 * lock first, and RunAsHeadlessService wraps any run function so that its diagnostics land in a
 * bounded log file.
 */
#include "shell/headless/headless_run.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/driver.h"
#include "platform/bounded_log.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/driver_loop.h"
#include "platform/file_paths.h"
#include "platform/instance_lock.h"
#include "platform/stop_signals.h"
#include "platform/system_notify.h"
#include "platform/system_service.h"
#include "platform/work_files.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_view.h"

namespace drvvzt {
namespace {

// The one place this program builds its core: on the driver's own loop, from
// the system's ports in the current directory.
std::unique_ptr<Driver> MakeCore(HeadlessView& view, EventLoop& loop) {
  return std::make_unique<Driver>(view, SystemPorts(CurrentDirectory(), loop));
}

}  // namespace

int RunHeadless() {
  InstallStopSignals();
  SysError loop_error;
  const std::unique_ptr<EventLoop> loop = MakeDriverLoop(loop_error);
  if (!loop) {
    Report(Severity::kError, "cannot run the driver's event loop: " + loop_error.Text());
    return kExitCannotRun;
  }

  HeadlessView view;
  const std::unique_ptr<Driver> core = MakeCore(view, *loop);
  // The view gets its core before Start, so ChosenPort has a core to ask from the moment the core
  // runs.
  view.SetCore(core.get());
  core->Start();
  core->ShowStartUpMessage();
  NotifyReady();
  {
    WatchdogKeepAlive keep_alive(*loop);
    loop->Run();
  }
  NotifyStopping();
  core->Close();
  core->Shutdown();
  return ExitStatusAfterShutdown(core->RecordsLost());
}

int RunHeadlessInWorkingDirectory() {
  const std::unique_ptr<InstanceLock> lock = LockWorkingDirectory();
  if (!lock->Held()) {
    std::fprintf(stderr, "%s\n", texts::kAlreadyRunning);
    return kExitAlreadyRunning;
  }
  Report(Severity::kInfo, "running without the window");
  return RunHeadless();
}

int RunAsHeadlessService(const std::function<int()>& run) {
  const std::optional<int> status = RunAsService([&run] {
    // A service has no standard error: its lines go to a file of their own,
    // which never outgrows its bound.
    BoundedLogFile log(WorkFilePath(CurrentDirectory(), kServiceLogFileName), kServiceLogBytes);
    SetDiagnosticSink([&log](Severity severity, const std::string& text) {
      log.Append(FormatDiagnosticLine(severity, text, false, std::time(nullptr)) + "\r\n");
    });
    const int exit_status = run();
    // The sink captures the local log by reference, so it is cleared before the log goes out of
    // scope at the end of the lambda.
    SetDiagnosticSink({});
    return exit_status;
  });
  return status.value_or(kExitCannotRun);
}

}  // namespace drvvzt
