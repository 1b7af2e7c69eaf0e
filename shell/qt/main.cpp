// The drvvzt-window program: the station driver with its operator window.
// Everything comes from "drvvzt.ini" in the working directory; the only
// options are --help and --version, which answer without starting anything.
//
// Without a display (none of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM set) it
// runs the driver exactly as the drvvzt program does, with no window and no Qt
// at all: what a message box would say goes to standard error, and the port
// comes from ComPort alone.
//
// Where another driver already holds the working directory (a service, a
// drvvzt or drvvzt-window started before), the window opens as a viewer of
// that driver instead of failing; closing the viewer leaves it running. Not
// so without a display, nor when a service manager started the program
// (NOTIFY_SOCKET set): it wants a driver, and a viewer would stand in its
// place unnoticed. Those keep the message and exit status 3.
//
// Exit statuses: shell/driver_program.h.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "platform/diagnostics.h"
#include "platform/instance_lock.h"
#include "platform/stop_signals.h"
#include "platform/system_notify.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_run.h"
#include "shell/qt/main_window.h"
#include "shell/qt/message_box.h"
#include "shell/qt/window_driver.h"
#include "shell/qt/window_viewer.h"

namespace {

constexpr char kUsage[] =
    "Usage: drvvzt-window [--help] [--version]\n"
    "Protocol driver between a radio receiving station on a serial port and the\n"
    "message server, with its operator window. Works in its current directory:\n"
    "drvvzt.ini, spool files, error.txt, drvvzt.status, drvvzt.lock. Without a\n"
    "display it runs as drvvzt does, without its window, and reports on standard\n"
    "error. SIGTERM or SIGINT stops it in order. Where another driver already\n"
    "runs in the directory, the window views that driver instead (operator.log,\n"
    "drvvzt.status); closing it leaves that driver running.\n"
    "Exit status: 0 nothing lost (or a viewer closed), 1 records lost at shut-down\n"
    "or the driver could not run, 2 usage error, 3 another driver runs in this\n"
    "directory and no viewer could open (no display, or started by a service\n"
    "manager).\n"
    "See drvvzt-window(1) and drvvzt(1).\n";

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  // A platform chosen on purpose (offscreen, vnc...) needs no display.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && *platform != '\0';
}

bool StartedByServiceManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

// The window spends its life hidden in the tray, so closing the last visible
// dialog must not end the program: only an accepted close does.
void SetUpApplication(QApplication& app) {
  // The task bar names the program after its desktop entry, "Драйвер VZT".
  QApplication::setApplicationName(QStringLiteral("drvvzt"));
  QGuiApplication::setDesktopFileName(QStringLiteral("drvvzt"));
  app.setQuitOnLastWindowClosed(false);
  drvvzt::InstallStopSignals();
}

// Until the window is closed (its close button, the tray's "Закрыть",
// SIGTERM or SIGINT); the driver it views runs on.
int RunViewer(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpApplication(app);
  drvvzt::WindowViewer viewer;
  drvvzt::MainWindow& form = viewer.Window();
  drvvzt::Report(drvvzt::Severity::kInfo, "viewing the driver that runs in this directory; closing leaves it running");
  viewer.Start();
  QObject::connect(&form, &drvvzt::MainWindow::Closed, &app, [&viewer] { viewer.Loop().Quit(); });
  form.show();
  viewer.Loop().Run();
  return drvvzt::kExitViewerClosed;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = drvvzt::AnswerCommandLine(argc, argv, "drvvzt-window", kUsage)) return *answered;
  const bool headless = !HaveDisplay();

  const std::unique_ptr<drvvzt::InstanceLock> lock = drvvzt::LockWorkingDirectory();
  if (!lock->Held()) {
    if (!headless && lock->State() == drvvzt::InstanceLockState::kHeldElsewhere && !StartedByServiceManager()) {
      return RunViewer(argc, argv);
    }
    // A service manager is answered at once: a box would hold its start
    // until somebody closed it.
    if (!headless && !StartedByServiceManager()) {
      QApplication app(argc, argv);
      drvvzt::ShowMessageBox(QString::fromUtf8(drvvzt::texts::kAlreadyRunning));
    } else {
      std::fprintf(stderr, "%s\n", drvvzt::texts::kAlreadyRunning);
    }
    return drvvzt::kExitAlreadyRunning;
  }

  if (headless) {
    drvvzt::Report(drvvzt::Severity::kInfo, "no display: running without the window");
    return drvvzt::RunHeadless();
  }

  QApplication app(argc, argv);
  SetUpApplication(app);

  drvvzt::WindowDriver driver;
  drvvzt::MainWindow& form = driver.Window();
  driver.Start();
  drvvzt::NotifyReady();
  {
    drvvzt::WatchdogKeepAlive keep_alive(driver.Loop());
    // Stopped by a signal while starting, or else at the end of the event loop.
    if (!form.CloseAccepted()) {
      QObject::connect(&form, &drvvzt::MainWindow::Closed, &app, [&driver] { driver.Loop().Quit(); });
      form.show();
      driver.Loop().Run();
    }
  }
  drvvzt::NotifyStopping();
  driver.Stop();
  return drvvzt::ExitStatusAfterShutdown(form.RecordsLost());
}
