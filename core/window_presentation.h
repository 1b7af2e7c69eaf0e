// What every operator window decides the same way, whatever draws it: the Qt
// window (shell/qt/) and the Win32 window (shell/win32/) take these answers
// and only draw them. The indicator pictures pixel by pixel, the tray's
// health and its tooltip, the port controls' captions and enabled states,
// what a window offers as the driver's own window or as a viewer of a driver
// running elsewhere, and what a viewer shows of the viewed driver. Texts come
// from operator_texts.h.
//
// Plain values and pure functions: thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/viewer_view.h"

namespace drvvzt {

// ---- The two link indicators -----------------------------------------------------

inline constexpr int kIndicatorSize = 16;
// Colours as 0xRRGGBB.
inline constexpr std::uint32_t kIndicatorUp = 0x008000;
inline constexpr std::uint32_t kIndicatorDown = 0xFF0000;
inline constexpr std::uint32_t kIndicatorPaper = 0xFFFFFF;

// The picture's 16 x 16 pixels, 0xRRGGBB, row by row from the top left (a
// 32-bit top-down device-independent bitmap on Windows, an RGB32 image in Qt).
using IndicatorPixels = std::array<std::uint32_t, kIndicatorSize * kIndicatorSize>;

// White, then in green when `up` (red otherwise) a 2-pixel frame inside
// (0, 3)-(16, 15) and a bar of five 1-pixel columns tick .. tick + 4 from
// y 5 to 11, a column above 16 wrapping to that value minus 16 (column 16 is
// outside the picture, column 0 lies on the frame). Ticks run 0..16.
IndicatorPixels IndicatorPicture(bool up, std::int32_t tick);

// An indicator as drawn: its colour and its bar's step.
struct IndicatorLook {
  bool up = false;
  std::int32_t tick = 0;
  bool operator==(const IndicatorLook&) const = default;
};

// ---- The driver's own window, or a viewer -------------------------------------------

enum class WindowMode {
  kDriver,  // the window of the driver running in this process
  kViewer,  // a window that views the driver holding the working directory
};

struct WindowOffer {
  std::string title;       // the window's title, as the task bar names it
  std::string title_band;  // the text of the title band
  bool close_code = true;  // the close code and its caption on the status page
  bool driver_state = false;  // in their place, the viewed driver's state
  bool settings_page = true;  // the settings page and its button: the port controls
  // Closing (the window's button, the tray's "Закрыть") asks for the close
  // code; a viewer closes at once and leaves the driver running.
  bool close_asks_code = true;
};
WindowOffer OfferOf(WindowMode mode);

// ---- The port controls of the settings page -------------------------------------------

// The start/stop button's caption is the run state; the list and the rescan
// button are usable only while the port is stopped. A window is built
// showing a running port (PortControlsFor(true)) until the driver says.
struct PortControls {
  std::string start_stop_caption;
  bool port_list_enabled = false;
  bool rescan_enabled = false;
};
PortControls PortControlsFor(bool running);

// ---- The tray icon and the window icon -------------------------------------------------

enum class TrayHealth {
  kHealthy,       // station alive, server link up or not configured
  kDown,          // the station is silent, the server link is down, or the viewed driver does not answer
  kSpoolWaiting,  // both alive, but events still wait in spool files
  kNoDriver,      // a viewer with no driver to show
};

// `link_up` is nothing when the driver runs without a server link. A link or
// station that is down outweighs waiting files: those follow from it anyway.
TrayHealth HealthOf(bool station_alive, std::optional<bool> link_up, bool spool_waiting);

struct TrayLook {
  TrayHealth health = TrayHealth::kHealthy;
  std::string tooltip;
  bool operator==(const TrayLook&) const = default;
};
// The driver's own window: the health, and its hint "Драйвер VZT" whatever
// the health is.
TrayLook DriverTrayLook(bool station_alive, std::optional<bool> link_up, bool spool_waiting);

// ---- What a viewer shows of the viewed driver -------------------------------------------

struct ViewerFace {
  // Nothing: the indicator is left blank (no driver, or nothing current known).
  std::optional<IndicatorLook> station;
  std::optional<IndicatorLook> server;
  std::string start_time;    // as the driver's window writes it; empty when none is known
  std::string driver_state;  // beside texts::kDriverStateCaption
  TrayLook tray;             // the title, and why nothing is shown when so
  bool operator==(const ViewerFace&) const = default;
};
ViewerFace ViewerFaceOf(const ViewedDriver& driver);

}  // namespace drvvzt
