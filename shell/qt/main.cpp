// The drvvzt-window program: the station driver with its operator window.
// Everything comes from "drvvzt.ini" in the working directory; the only
// options are --help and --version, which answer without starting anything.
//
// Without a display (none of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM set) it
// runs the driver exactly as the drvvzt program does, with no window and no Qt
// at all: what a message box would say goes to standard error, and the port
// comes from ComPort alone.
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

namespace {

constexpr char kUsage[] =
    "Usage: drvvzt-window [--help] [--version]\n"
    "Protocol driver between a radio receiving station on a serial port and the\n"
    "message server, with its operator window. Works in its current directory:\n"
    "drvvzt.ini, spool files, error.txt, drvvzt.status, drvvzt.lock. Without a\n"
    "display it runs as drvvzt does, without its window, and reports on standard\n"
    "error. SIGTERM or SIGINT stops it in order.\n"
    "Exit status: 0 nothing lost, 1 records lost at shut-down or the driver could\n"
    "not run, 2 usage error, 3 another driver runs in this directory.\n"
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

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = drvvzt::AnswerCommandLine(argc, argv, "drvvzt-window", kUsage)) return *answered;
  const bool headless = !HaveDisplay();

  const std::unique_ptr<drvvzt::InstanceLock> lock = drvvzt::LockWorkingDirectory();
  if (!lock->Held()) {
    if (!headless) {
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
  // The task bar names the program after its desktop entry, "Драйвер VZT".
  QApplication::setApplicationName(QStringLiteral("drvvzt"));
  QGuiApplication::setDesktopFileName(QStringLiteral("drvvzt"));
  // The window spends its life hidden in the tray, so closing the last visible
  // dialog must not end the program: only an accepted close does.
  app.setQuitOnLastWindowClosed(false);
  drvvzt::InstallStopSignals();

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
