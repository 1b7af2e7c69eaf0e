// The operator windows' shared decisions; see window_presentation.h.
#include "core/window_presentation.h"

#include "core/operator_texts.h"
#include "platform/datetime.h"

namespace drvvzt {
namespace {

// The frame: the rectangle (0, 3)-(16, 15), right and bottom exclusive,
// 2 pixels thick inside it. The bar's columns run from y 5 to y 12, exclusive.
constexpr int kFrameTop = 3;
constexpr int kFrameBottom = 15;
constexpr int kFrameWidth = 2;
constexpr int kBarTop = 5;
constexpr int kBarEnd = 12;
constexpr int kBarWidth = 5;
constexpr int kTickWrap = 16;

// Rows outside 3..14 have no frame; inside them, the frame is rows 3, 4, 13 and 14, and columns 0,
// 1, 14 and 15.
bool OnFrame(int x, int y) {
  if (y < kFrameTop || y >= kFrameBottom) return false;
  return y < kFrameTop + kFrameWidth || y >= kFrameBottom - kFrameWidth || x < kFrameWidth ||
         x >= kIndicatorSize - kFrameWidth;
}

std::string Joined(const char* title, const char* hint) { return std::string(title) + "\n" + hint; }

}  // namespace

IndicatorPixels IndicatorPicture(bool up, std::int32_t tick) {
  const std::uint32_t ink = up ? kIndicatorUp : kIndicatorDown;
  IndicatorPixels pixels;
  // Paper first, so every pixel that is not ink is white.
  pixels.fill(kIndicatorPaper);
  for (int y = 0; y < kIndicatorSize; ++y) {
    for (int x = 0; x < kIndicatorSize; ++x) {
      if (OnFrame(x, y)) pixels[y * kIndicatorSize + x] = ink;
    }
  }
  for (int i = 0; i < kBarWidth; ++i) {
    // Only columns above 16 wrap: tick 14 gives 14, 15, 16, 1 and 2, and column 16 is then dropped
    // by the bounds check below.
    const int column = tick + i > kTickWrap ? tick + i - kTickWrap : tick + i;
    // A tick outside the documented range draws no assertion; columns that fall outside the
    // picture are simply left out.
    if (column < 0 || column >= kIndicatorSize) continue;
    // The bar covers rows 5 to 11; where it crosses frame columns it paints the same ink again.
    for (int y = kBarTop; y < kBarEnd; ++y) pixels[y * kIndicatorSize + column] = ink;
  }
  return pixels;
}

WindowOffer OfferOf(WindowMode mode) {
  WindowOffer offer;
  // The driver mode keeps the `WindowOffer` defaults: close code, settings page, and a close that
  // asks for the code.
  const char* title = mode == WindowMode::kViewer ? texts::kViewerTitle : texts::kDriverTitle;
  offer.title = title;
  offer.title_band = std::string(texts::kProductTitle) + " - " + title;
  if (mode == WindowMode::kViewer) {
    // The close code is the viewed driver's business, and so is its port.
    offer.close_code = false;
    offer.driver_state = true;
    offer.settings_page = false;
    offer.close_asks_code = false;
  }
  return offer;
}

PortControls PortControlsFor(bool running) {
  PortControls controls;
  controls.start_stop_caption = running ? texts::kStop : texts::kStart;
  // While running, the list and rescan are disabled; stopped, they are enabled and the caption
  // offers to start.
  controls.port_list_enabled = !running;
  controls.rescan_enabled = !running;
  return controls;
}

TrayHealth HealthOf(bool station_alive, std::optional<bool> link_up, bool spool_waiting) {
  // `link_up == false` holds only when the optional holds false; a driver without a link is not
  // counted as down.
  if (!station_alive || link_up == false) return TrayHealth::kDown;
  return spool_waiting ? TrayHealth::kSpoolWaiting : TrayHealth::kHealthy;
}

TrayLook DriverTrayLook(bool station_alive, std::optional<bool> link_up, bool spool_waiting) {
  // The tooltip is the driver's title whatever the health.
  return {HealthOf(station_alive, link_up, spool_waiting), texts::kDriverTitle};
}

// What a stale status said is no longer shown as if it were current: only a
// driver that answers has its indicators drawn.
ViewerFace ViewerFaceOf(const ViewedDriver& driver) {
  ViewerFace face;
  // Only a running driver gets indicators; the other presences leave both indicators empty and
  // explain themselves in the tooltip.
  switch (driver.presence) {
    case DriverPresence::kRunning:
      face.station = IndicatorLook{driver.station_alive, driver.station_tick};
      // The server indicator stays blank when the viewed driver runs without a link.
      if (driver.link_up) face.server = IndicatorLook{*driver.link_up, driver.server_tick};
      face.driver_state = texts::DriverRunning(driver.pid);
      face.tray = {HealthOf(driver.station_alive, driver.link_up, driver.spool_waiting), texts::kViewerTitle};
      break;
    case DriverPresence::kNotResponding:
      face.driver_state = texts::kDriverNotResponding;
      face.tray = {TrayHealth::kDown, Joined(texts::kViewerTitle, texts::kDriverNotRespondingHint)};
      break;
    case DriverPresence::kNotRunning:
      face.driver_state = texts::kDriverNotRunning;
      face.tray = {TrayHealth::kNoDriver, Joined(texts::kViewerTitle, texts::kDriverNotRunningHint)};
      break;
    case DriverPresence::kUnreadable:
      face.driver_state = texts::kDriverFilesUnreadable;
      face.tray = {TrayHealth::kNoDriver, Joined(texts::kViewerTitle, texts::kDriverFilesUnreadableHint)};
      break;
  }
  // A hanging driver still shows when it started; a missing or unreadable one shows no start time.
  const bool answers_or_hangs =
      driver.presence == DriverPresence::kRunning || driver.presence == DriverPresence::kNotResponding;
  if (answers_or_hangs && driver.started) {
    // The status gives seconds and the date conversion takes milliseconds, hence the factor 1000.
    face.start_time = FormatDateTime(DateTimeFromUnixMs(*driver.started * 1000));
  }
  return face;
}

}  // namespace drvvzt
