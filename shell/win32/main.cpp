// drvvzt.exe on Windows: the station driver with its Win32 operator window,
// the program the Start menu and the log-on entry start. Everything comes
// from "drvvzt.ini" in the working directory: the current one, or the one
// --dir names. --help and --version answer without starting anything.
//
// Where another driver already holds the working directory (the drvvzt
// service of that line, a drvvzt-console.exe or another window), the window
// opens as a viewer of that driver instead of failing; closing the viewer
// leaves it running. A lock that cannot be taken for another reason says so
// in a message box, exit status 3.
//
// --service runs the driver as the line's Windows service, without a window
// (the service control manager starts "drvvzt.exe --service --dir DIR").
//
// A stop request (log-off, shut-down; Ctrl-C or closing the console it was
// started from) closes the window without the close code and stops the
// driver in order. Where no window can be made at all (no desktop), the
// driver runs without it, as drvvzt-console.exe does.
//
// Exit statuses: shell/driver_program.h.
#include <memory>
#include <variant>

#include "core/exit_status.h"
#include "core/operator_texts.h"
#include "platform/diagnostics.h"
#include "platform/instance_lock.h"
#include "platform/stop_signals.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_run.h"
#include "shell/win32/wide_text.h"
#include "shell/win32/window_driver.h"
#include "shell/win32/window_viewer.h"

// After windows.h, which the window headers bring.
#include <commctrl.h>

namespace {

constexpr char kUsage[] =
    "Usage: drvvzt [--dir DIR] [--service] [--help] [--version]\n"
    "Protocol driver between a radio receiving station on a serial port and the\n"
    "message server, with its operator window. Works in its working directory, the\n"
    "current one or DIR: drvvzt.ini, spool files, error.txt, drvvzt.status,\n"
    "drvvzt.lock. Where another driver already runs in the directory (the line's\n"
    "service), the window views that driver instead (operator.log, drvvzt.status);\n"
    "closing it leaves that driver running.\n"
    "  --dir DIR   work in DIR instead of the current directory\n"
    "  --service   run as the line's service of the service control manager, without\n"
    "              a window, standard error going to DIR\\drvvzt-service.log\n"
    "The driver without a window, in a console: drvvzt-console.\n"
    "Exit status: 0 nothing lost (or a viewer closed), 1 records lost at shut-down\n"
    "or the driver could not run, 2 usage error, 3 another driver runs in this\n"
    "directory and no viewer could open. See drvvzt(1).\n";

// A stop request closes the window as an accepted close does, without the code.
class StopWatch {
public:
  StopWatch(drvvzt::WindowLoop& loop, drvvzt::MainWindow& window) : timer_(loop.NewTimer()) {
    const drvvzt::WaitHandle handle = drvvzt::StopSignalHandle();
    if (handle == drvvzt::kNoWaitHandle) return;
    timer_->Start(0, [&window] {
      drvvzt::DrainStopSignal();
      if (drvvzt::StopSignalReceived()) window.CloseWithoutCode();
    });
    (void)timer_->WatchArrivals(handle);  // the window loop watches any handle
  }

private:
  std::unique_ptr<drvvzt::PollTimer> timer_;
};

int RunViewer() {
  drvvzt::WindowViewer viewer;
  drvvzt::MainWindow& window = viewer.Window();
  if (window.Error()) {
    drvvzt::Report(drvvzt::Severity::kError, "cannot open the window: " + window.Error()->Text());
    return drvvzt::kExitAlreadyRunning;
  }
  drvvzt::Report(drvvzt::Severity::kInfo, "viewing the driver that runs in this directory; closing leaves it running");
  StopWatch stop(viewer.Loop(), window);
  window.SetOnClosed([&viewer] { viewer.Loop().Quit(); });
  viewer.Start();
  window.Show();
  viewer.Loop().Run();
  return drvvzt::kExitViewerClosed;
}

}  // namespace

int main(int argc, char** argv) {
  drvvzt::UseParentConsoleForMissingStreams();
  const auto command = drvvzt::ReadDriverCommand(argc, argv, "drvvzt", kUsage);
  if (const int* answered = std::get_if<int>(&command)) return *answered;
  const drvvzt::DriverCommand& run = std::get<drvvzt::DriverCommand>(command);
  if (!run.work_dir.empty() && !drvvzt::EnterWorkingDirectory(run.work_dir)) {
    // Started from a shortcut, the window program has no standard error to
    // be read: the administrator who set up the line sees why it did not open.
    if (!run.service) {
      ::MessageBoxW(nullptr, drvvzt::Wide("cannot work in the directory given: " + run.work_dir).c_str(),
                    drvvzt::Wide(drvvzt::texts::kMessageBoxTitle).c_str(), MB_OK | MB_ICONERROR);
    }
    return drvvzt::kExitCannotRun;
  }
  if (run.service) return drvvzt::RunAsHeadlessService(drvvzt::RunHeadlessInWorkingDirectory);

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  (void)::InitCommonControlsEx(&controls);  // the plain controls are there without it
  drvvzt::InstallStopSignals();

  const std::unique_ptr<drvvzt::InstanceLock> lock = drvvzt::LockWorkingDirectory();
  if (!lock->Held()) {
    if (lock->State() == drvvzt::InstanceLockState::kHeldElsewhere) return RunViewer();
    // Not another driver: a directory this account may not use (another
    // user's line), a missing one. The cause, not "already running".
    const std::string cause = lock->Error() ? lock->Error()->Text() : "unknown cause";
    ::MessageBoxW(nullptr, drvvzt::Wide("cannot lock the working directory: " + cause).c_str(),
                  drvvzt::Wide(drvvzt::texts::kMessageBoxTitle).c_str(), MB_OK | MB_ICONWARNING);
    return drvvzt::kExitAlreadyRunning;
  }

  auto driver = std::make_unique<drvvzt::WindowDriver>();
  drvvzt::MainWindow& window = driver->Window();
  if (window.Error()) {
    // No desktop to draw on (Wine without a display): the station is still
    // served, as the console driver serves it; the window's core has not
    // started and goes first.
    drvvzt::Report(drvvzt::Severity::kWarning,
                   "cannot open the window: " + window.Error()->Text() + "; running without the window");
    driver.reset();
    return drvvzt::RunHeadless();
  }
  StopWatch stop(driver->Loop(), window);
  window.SetOnClosed([&driver] { driver->Loop().Quit(); });
  window.Show();
  driver->Start();
  // Stopped while starting, or else at the end of the loop.
  if (!window.CloseAccepted()) driver->Loop().Run();
  driver->Stop();
  return drvvzt::ExitStatusAfterShutdown(window.RecordsLost());
}
