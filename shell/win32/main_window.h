// MainWindow: the driver's operator window on Windows, in plain Win32. As the
// Qt window does (shell/qt/main_window.h), it draws what the core shows it
// (a DriverView), passes the operator's actions on to the Driver the program
// hands it, and keeps the layout, the notification-area icon and the
// dialogs; what it shows and offers in each state is decided in core
// (window_presentation.h), its texts come from core/operator_texts.h.
//
// The same window views a driver that runs elsewhere (WindowMode::kViewer):
// a DriverViewer shows it the driver's state and log lines (a ViewerView);
// it offers neither the close code nor the port controls, and closing it
// leaves that driver running.
//
// Layout: the pages' controls are children of the window itself, and a page
// button shows one set and hides the other. Coordinates are pixels at 96 dpi,
// scaled to the window's monitor (the program's manifest declares per-monitor
// awareness; WM_DPICHANGED lays the window out again). The indicators are
// the core's pictures, drawn with StretchDIBits.
//
// Ending a Windows session (WM_QUERYENDSESSION, WM_ENDSESSION) stops the
// driver in order without the close code, before WM_ENDSESSION returns.
//
// Thread use: the window's thread only (the WindowLoop's); the core's link
// thread reaches it through the loop's posted calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/driver.h"
#include "core/driver_view.h"
#include "core/viewer_view.h"
#include "core/window_presentation.h"
#include "platform/windows_api.h"
#include "shell/win32/modal_dialog.h"

namespace drvvzt {

enum class CloseCodeAnswer { kAccepted, kWrongCode, kCancelled };

class MainWindow : public DriverView, public ViewerView {
public:
  // Control ids, for WM_COMMAND and for tests (GetDlgItem).
  enum ControlId : int {
    kStatusPageButton = 1001,
    kSettingsPageButton,
    kStartTimeLabel,
    kCloseCodeLabel,
    kDriverStateLabel,
    kLogBox,
    kPortList,
    kStartStopButton,
    kRescanButton,
    kSecondServerCaption,
  };
  static constexpr UINT kTrayMessage = WM_APP + 20;
  static constexpr UINT kTrayRestoreCommand = 2001;
  static constexpr UINT kTrayCloseCommand = 2002;

  // The window, hidden, its controls and its tray icon; nothing starts.
  explicit MainWindow(WindowMode mode = WindowMode::kDriver);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The failed call when the window could not be made.
  const std::optional<SysError>& Error() const { return error_; }
  WindowMode Mode() const { return mode_; }
  HWND Handle() const { return window_; }
  HWND Control(ControlId id) const { return ::GetDlgItem(window_, id); }

  // The core this window shows and acts on (the driver's own window only).
  void Attach(Driver& core) { core_ = &core; }
  void StartCore();
  // The core's shut-down, once.
  void ShutdownCore();
  // Runs once a close is accepted (the program ends its loop on it).
  void SetOnClosed(std::function<void()> closed) { on_closed_ = std::move(closed); }
  // Like an accepted close, without the dialog (a stop request).
  void CloseWithoutCode();
  bool CloseAccepted() const { return close_accepted_; }
  bool RecordsLost() const { return core_ != nullptr && core_->RecordsLost(); }

  void Show();
  // The operator's actions, as the controls and the tray menu call them.
  void RequestClose();  // the close button, the tray's "Закрыть"
  void OnStartStop() { core_->StartOrStop(); }
  void OnRescan() { core_->Rescan(); }
  void OnPortChosen() { (void)core_->ChoosePort(ChosenPort()); }  // the core tells the operator itself
  void ShowStatusPage() { ShowPage(0); }
  void ShowSettingsPage() { ShowPage(1); }
  void OnMinimize();
  void OnTrayRestore();

  // What the window shows (tests).
  int Page() const { return page_; }
  std::optional<IndicatorLook> StationLook() const { return station_; }
  std::optional<IndicatorLook> ServerLook() const { return server_; }
  const std::optional<TrayLook>& ShownTray() const { return shown_tray_; }
  bool TrayIconAdded() const { return tray_added_; }
  bool HiddenInTray() const { return hidden_in_tray_; }
  std::string ControlText(ControlId id) const;
  ModalDialog& CodeDialog() { return code_dialog_; }
  // The message box on top, while one is up.
  ModalDialog* OpenMessage() { return open_messages_.empty() ? nullptr : open_messages_.back(); }
  // The answer the close-code dialog gave last.
  std::optional<CloseCodeAnswer> LastCodeAnswer() const { return last_code_answer_; }

  // DriverView.
  void DrawStation(bool alive, std::int32_t tick) override;
  void DrawServer(bool link_up, std::int32_t tick) override;
  void AppendLog(const std::string& line) override;
  void ShowMessage(const std::string& text) override;
  void DismissMessage() override;
  bool AskCloseCode(const std::string& code) override;
  void ShowHealth(bool station_alive, std::optional<bool> link_up, bool spool_waiting) override;
  void ShowStartUp(const std::string& close_code, double start_time, bool second_server) override;
  void ShowPortList(const std::vector<std::string>& ports) override;
  void ShowConfiguredPort(const std::string& name) override;
  std::string ChosenPort() override;
  void ShowPortRunning(bool running) override;
  // ViewerView.
  void ShowViewed(const ViewedDriver& driver) override;

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT OnMessage(UINT message, WPARAM w, LPARAM l);

  void CreateControls();
  void LayOut();
  void MakeFonts();
  int FittingFontPixels() const;
  HWND AddControl(const wchar_t* window_class, const std::string& text, DWORD style, int id, int page, int left,
                  int top, int width, int height);
  void ShowPage(int page);
  void Paint();
  void PaintIndicator(HDC dc, int left, int top, const std::optional<IndicatorLook>& look);
  void InvalidateIndicators();
  void SetControlText(ControlId id, const std::string& text);
  CloseCodeAnswer AskCode(const std::string& code);
  void AcceptClose();
  void EndSession();
  void AddTrayIcon();
  void RemoveTrayIcon();
  void ShowTray(const TrayLook& look);
  void ShowTrayMenu();
  int Scaled(int pixels) const { return ::MulDiv(pixels, dpi_, 96); }

  const WindowMode mode_;
  const WindowOffer offer_;
  std::optional<SysError> error_;
  HWND window_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the keyboard when the window was last left
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT dialog_font_ = nullptr;
  UINT taskbar_created_ = 0;
  int page_ = 0;
  std::optional<IndicatorLook> station_;
  std::optional<IndicatorLook> server_;
  std::optional<TrayLook> shown_tray_;
  HICON tray_icon_ = nullptr;
  bool tray_added_ = false;
  bool hidden_in_tray_ = false;
  bool in_close_request_ = false;
  bool close_accepted_ = false;
  bool destroyed_ = false;
  std::optional<CloseCodeAnswer> last_code_answer_;
  ModalDialog code_dialog_;
  std::vector<ModalDialog*> open_messages_;  // message boxes may stack: each call waits for its own
  // A control, where it goes at 96 dpi, its page (-1: above the pages) and
  // whether the window's state lets it show at all.
  struct Placed {
    HWND control;
    int left, top, width, height;
    int page;
    bool wanted;
  };
  std::vector<Placed> placed_;
  void SetWanted(HWND control, bool wanted);
  Driver* core_ = nullptr;
  std::function<void()> on_closed_;
};

}  // namespace drvvzt
