/*
 * Runs the driver without a window on a Qt core application. A HeadlessView and a QtEventLoop feed
 * a Driver that works in the current directory, and a socket notifier on the stop-signal
 * descriptor ends the event loop. The run then closes the core, shuts it down and takes its exit
 * status from it.
 */
#include "shell/headless_run.h"

#include <filesystem>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "core/driver.h"
#include "core/exit_status.h"
#include "platform/diagnostics.h"
#include "shell/main_window.h"
#include "shell/qt_event_loop.h"
#include "shell/stop_signals.h"
#include "shell/system_notify.h"

namespace drvvzt {
namespace {

// Nobody looks at a screen: the log lines already reach standard error from
// the core, and there is no operator to ask.
class HeadlessView final : public DriverView {
public:
  explicit HeadlessView(Driver* core = nullptr) : core_(core) {}
  void SetCore(Driver* core) { core_ = core; }

  void DrawStation(bool, std::int32_t) override {}
  void DrawServer(bool, std::int32_t) override {}
  void AppendLog(const std::string&) override {}
  void ShowMessage(const std::string& text) override { Report(Severity::kWarning, "message: " + text); }
  bool AskCloseCode(const std::string&) override { return false; }
  void ShowHealth(bool, std::optional<bool>, bool) override {}
  std::string ChosenPort() override { return core_ != nullptr ? core_->ComPort() : std::string(); }

private:
  Driver* core_;
};

}  // namespace

int RunHeadless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("drvvzt"));
  InstallStopSignals();
  Report(Severity::kInfo, "no display: running without the window");

  HeadlessView view;
  QtEventLoop loop;
  Driver core(view, SystemPorts(std::filesystem::current_path().string(), loop));
  view.SetCore(&core);
  QSocketNotifier stop_signal(StopSignalDescriptor(), QSocketNotifier::Read);
  // The descriptor is drained on every wake-up so the notifier is not left readable; the
  // application quits only when a stop signal was actually received.
  QObject::connect(&stop_signal, &QSocketNotifier::activated, &app, [] {
    DrainStopSignalDescriptor();
    if (StopSignalReceived()) QCoreApplication::quit();
  });
  core.Start();
  core.ShowStartUpMessage();
  NotifyReady();
  WatchdogKeepAlive keep_alive;
  // If a stop signal came during start-up, the loop is skipped entirely and the shutdown below
  // follows at once.
  if (!StopSignalReceived()) app.exec();
  NotifyStopping();
  core.Close();
  core.Shutdown();
  // Any status other than kExitNothingLost is returned as the core gave it, without the closing
  // line.
  if (core.ExitStatus() != kExitNothingLost) return core.ExitStatus();
  Report(Severity::kInfo, "stopped; nothing lost");
  return kExitNothingLost;
}

}  // namespace drvvzt
