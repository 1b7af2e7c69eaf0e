// MainWindow: the driver's main window. The driver itself (serial component,
// station chain, server link, forwarding, the tick, start-up and shut-down,
// the port operations) is the Driver the program builds and hands to the
// window (WindowDriver); the window draws what the core shows it, passes the
// operator's actions on under the handler names the driver has always had,
// and keeps the layout, the tray and the dialogs. Building the window starts
// nothing.
//
// The same window views a driver that runs elsewhere (WindowMode::kViewer,
// assembled by WindowViewer): a DriverViewer shows it the driver's state and
// log lines, and the window offers neither the close code nor the port
// controls; closing it needs no code and leaves that driver running. What
// either mode shows and offers is decided in core (window_presentation.h).
//
// Thread use: the window's thread only. The core's link thread reaches this
// thread through queued calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "core/driver.h"
#include "core/viewer_view.h"
#include "core/window_presentation.h"
#include "shell/qt/close_code_dialog.h"

class QButtonGroup;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace drvvzt {

class SerialPort;
class ServerLink;

inline constexpr int kClientWidth = 447;
inline constexpr int kClientHeight = 331;

class MainWindow : public QWidget, public DriverView, public ViewerView {
  Q_OBJECT

public:
  // The layout, the tray and the dialogs; nothing starts.
  explicit MainWindow(WindowMode mode = WindowMode::kDriver);
  ~MainWindow() override;

  WindowMode Mode() const { return mode_; }

  // The core this window shows and acts on (the driver's own window only);
  // before any other call. The core must outlive the window or its
  // ShutdownCore().
  void Attach(Driver& core) { core_ = &core; }

  // Start-up (the core's, in the current directory) and shut-down.
  void StartCore();
  void ShutdownCore();
  // The shutdown of SIGTERM/SIGINT: like an accepted close, without the dialog.
  void CloseWithoutCode();
  // True once a close has been accepted (also when that happened during
  // start-up, before anybody could connect to Closed()).
  bool CloseAccepted() const { return close_accepted_; }
  // True when records could not be kept (after ShutdownCore: also those still
  // in memory at shut-down); the program then ends with a failure status.
  bool RecordsLost() const { return core_ != nullptr && core_->RecordsLost(); }

  // The driver's tick: the outbox's retries, the station watchdog, the status.
  void OnTick() { core_->Tick(); }
  void StationWatchdog() { core_->StationWatchdog(); }
  void DrawStationIndicator() { core_->DrawStation(); }
  void DrawServerIndicator() { core_->DrawServer(); }

  // Port controls and page buttons.
  void OnRescan() { core_->Rescan(); }
  void OnStartStop() { core_->StartOrStop(); }
  void OnPortChosen();
  void ShowStatusPage();
  void ShowSettingsPage();

  // Tray and minimising.
  void OnMinimize();
  void OnTrayRestore();
  void OnTrayClose();
  // Whether minimising may hide the window behind the tray icon; false keeps
  // it minimised as an ordinary window (no notification area).
  // Also stands in for the desktop's answer from then on (tests).
  void SetTrayAvailable(bool available) {
    tray_available_ = available;
    tray_probe_ = [available] { return available; };
  }
  // One look at the tray host; runs every 2 s while the window is hidden
  // behind the icon, and while the host is missing.
  void CheckTrayHost();
  bool TrayWatchActive() const;
  // Replaces QSystemTrayIcon::isSystemTrayAvailable (tests).
  void SetTrayProbe(std::function<bool()> probe) { tray_probe_ = std::move(probe); }

  // The tray and window icons for the state of the station, the server link
  // (nothing: no link configured) and the spool; redrawn only on a change.
  void ShowHealth(bool station_alive, std::optional<bool> link_up, bool spool_waiting) override;

  // ViewerView: the viewed driver's state. (AppendLog serves both views.)
  void ShowViewed(const ViewedDriver& driver) override;

  // What the server link asks of the driver.
  std::string ComPort() { return core_->ComPort(); }
  bool PortOpen() { return core_->PortOpen(); }
  int FirstNumber() { return core_->FirstNumber(); }
  void StepServerTick(LinkState state) { core_->StepServerTick(state); }

  Driver& Core() const { return *core_; }
  const DriverSettings& Settings() const { return core_->Settings(); }
  QString CloseCode() const { return QString::fromStdString(core_->CloseCode()); }
  const std::string& StartDir() const { return core_->StartDir(); }
  bool StationAlive() const { return core_->StationAlive(); }
  std::int32_t ServerTick() const { return core_->ServerTick(); }
  double LastPacketTime() const { return core_->LastPacketTime(); }
  std::int32_t StationTick() const { return core_->StationTick(); }
  ServerLink* Link() const { return core_->Link(); }
  SerialPort& Serial() const { return core_->Serial(); }
  CloseCodeDialog& CodeDialog() const { return *close_code_dialog_; }

  // Components, named as the handlers expect them.
  QStackedWidget* Pages = nullptr;
  QToolButton* StatusPageButton = nullptr;
  QToolButton* SettingsPageButton = nullptr;
  QLabel* StationImage = nullptr;
  QLabel* ServerImage = nullptr;
  QLabel* SecondServerCaption = nullptr;
  QLabel* SecondServerImage = nullptr;
  QLabel* StartTimeLabel = nullptr;
  QLabel* CloseCodeCaption = nullptr;
  QLabel* CloseCodeLabel = nullptr;
  QLabel* DriverStateCaption = nullptr;  // a viewer's, in the close code's place
  QLabel* DriverStateLabel = nullptr;
  QPlainTextEdit* LogBox = nullptr;
  QGroupBox* PortGroup = nullptr;
  QComboBox* PortList = nullptr;
  QPushButton* StartStopButton = nullptr;
  QPushButton* RescanButton = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* TrayMenu = nullptr;

signals:
  // An accepted close: the program's event loop ends on it.
  void Closed();

protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  QWidget* createTitleBand();
  QWidget* createToolBarStrip();
  QWidget* createStatusPage();
  QWidget* createSettingsPage();
  void createTray();
  void connectHandlers();

  // DriverView.
  void DrawStation(bool alive, std::int32_t tick) override;
  void DrawServer(bool link_up, std::int32_t tick) override;
  void AppendLog(const std::string& line) override;
  void ShowMessage(const std::string& text) override;
  void DismissMessage() override;
  bool AskCloseCode(const std::string& code) override;
  void ShowStartUp(const std::string& close_code, double start_time, bool second_server) override;
  void ShowPortList(const std::vector<std::string>& free_ports) override;
  void ShowConfiguredPort(const std::string& name) override;
  std::string ChosenPort() override;
  void ShowPortRunning(bool running) override;

  void ShowTray(const TrayLook& look);
  void ShowPortDevice(const QString& name);
  void AcceptClose(QCloseEvent* event);
  void OnStopSignal();
  void DropModalWindows();
  void UpdateTrayWatch();

  const WindowMode mode_;
  const WindowOffer offer_;
  bool tray_available_ = true;
  bool centred_ = false;
  bool in_close_request_ = false;
  bool close_without_code_ = false;
  bool close_accepted_ = false;
  bool destroyed_ = false;

  std::unique_ptr<CloseCodeDialog> close_code_dialog_;
  Driver* core_ = nullptr;
  QTimer* tray_watch_ = nullptr;
  std::function<bool()> tray_probe_;
  std::optional<TrayLook> shown_tray_;
};

}  // namespace drvvzt
