// What every operator window decides the same way: the indicator pictures
// pixel by pixel against hand-drawn ones, the port controls, what the
// driver's own window and a viewer offer, the tray's health, and what a
// viewer shows of the driver in each state.
#include "core/window_presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/operator_texts.h"
#include "platform/datetime.h"

namespace drvvzt {
namespace {

// ---- Indicators ---------------------------------------------------------------------

// Rows 5..11 are the only ones the bar changes; '#' is ink, '.' is white.
std::vector<std::string> ExpectedPicture(const std::string& bar_row) {
  // Builds the 16 rows: 3 blank, 2 full, 7 copies of the bar row, 1 with the side frame, 2 full
  // and 1 blank.
  const std::string blank(16, '.');
  const std::string full(16, '#');
  const std::string sides = "##............##";
  std::vector<std::string> rows = {blank, blank, blank, full, full};
  for (int y = 5; y < 12; ++y) rows.push_back(bar_row);
  rows.insert(rows.end(), {sides, full, full, blank});
  return rows;
}

// One indicator position and the row rows 5..11 must show for it.
struct TickCase {
  int tick;
  const char* bar_row;
};

// Lets gtest name a failing case by its tick.
void PrintTo(const TickCase& c, std::ostream* os) { *os << "tick " << c.tick; }

class IndicatorPictureTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(IndicatorPictureTest, MatchesPixelsInBothColours) {
  const TickCase& c = GetParam();
  const std::vector<std::string> expected = ExpectedPicture(c.bar_row);
  // The same pixels are expected in both states; only the ink colour differs.
  for (bool up : {true, false}) {
    const IndicatorPixels pixels = IndicatorPicture(up, c.tick);
    const std::uint32_t ink = up ? 0x008000u : 0xFF0000u;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // Anything that is not ink must be exactly white.
        const std::uint32_t want = expected[y][x] == '#' ? ink : 0xFFFFFFu;
        // Pixels are stored row by row, 16 per row.
        EXPECT_EQ(pixels[y * 16 + x], want) << "tick " << c.tick << (up ? " green" : " red") << " at " << x << "," << y;
      }
    }
  }
}

// The bar is five columns wide, starting at the tick's column; positions past 16 continue at 1, so
// tick 0 and tick 16 draw the same row.
INSTANTIATE_TEST_SUITE_P(
    Ticks, IndicatorPictureTest,
    ::testing::Values(TickCase{0, "#####.........##"},    // column 0 lies on the frame
                      TickCase{5, "##...#####....##"},
                      TickCase{12, "##..........####"},   // 16 is outside, 14/15 on the frame
                      TickCase{13, "##...........###"},   // 13, 14, 15, 16 and wrapped 1
                      TickCase{14, "###...........##"},   // wrapped 1 and 2
                      TickCase{16, "#####.........##"}),  // 16 invisible, then 1..4
    [](const ::testing::TestParamInfo<TickCase>& info) { return "tick_" + std::to_string(info.param.tick); });

// ---- Controls --------------------------------------------------------------------------

TEST(WindowPresentation, PortControlsFollowTheRunState) {
  // While running, only the stop button is live; the port list and rescan stay disabled.
  const PortControls running = PortControlsFor(true);
  EXPECT_EQ(running.start_stop_caption, texts::kStop);
  EXPECT_FALSE(running.port_list_enabled);
  EXPECT_FALSE(running.rescan_enabled);
  const PortControls stopped = PortControlsFor(false);
  EXPECT_EQ(stopped.start_stop_caption, texts::kStart);
  EXPECT_TRUE(stopped.port_list_enabled);
  EXPECT_TRUE(stopped.rescan_enabled);
}

TEST(WindowPresentation, AViewerOffersNeitherTheCodeNorThePortAndSaysWhatItIs) {
  // The driver's own window offers the close code, the settings page and a code prompt on close,
  // but no driver-state line.
  const WindowOffer driver = OfferOf(WindowMode::kDriver);
  EXPECT_EQ(driver.title, "Драйвер VZT");
  EXPECT_EQ(driver.title_band, "АДВСМ - Драйвер VZT");
  EXPECT_TRUE(driver.close_code && driver.settings_page && driver.close_asks_code);
  EXPECT_FALSE(driver.driver_state);

  // A viewer has the reverse: none of the three driver controls, but a driver-state line.
  const WindowOffer viewer = OfferOf(WindowMode::kViewer);
  EXPECT_EQ(viewer.title, texts::kViewerTitle);
  // The title band is the viewer title behind the same prefix as the driver's band.
  EXPECT_EQ(viewer.title_band, std::string("АДВСМ - ") + texts::kViewerTitle);
  EXPECT_NE(viewer.title, driver.title) << "the operator must see that this window is no driver";
  EXPECT_FALSE(viewer.close_code || viewer.settings_page || viewer.close_asks_code);
  EXPECT_TRUE(viewer.driver_state);
}

// ---- Tray ------------------------------------------------------------------------------

TEST(WindowPresentation, DownOutweighsWaitingFilesAndTheDriversHintStays) {
  // The cases cover the rule: a station that is down, or a link present and down, gives kDown even
  // with files waiting; a missing link counts as not down; otherwise waiting files give
  // kSpoolWaiting.
  struct Case {
    bool station;
    std::optional<bool> link;
    bool spool;
    TrayHealth health;
  } cases[] = {
      {true, true, false, TrayHealth::kHealthy},       {true, std::nullopt, false, TrayHealth::kHealthy},
      {false, true, false, TrayHealth::kDown},         {true, false, false, TrayHealth::kDown},
      {false, std::nullopt, false, TrayHealth::kDown}, {true, false, true, TrayHealth::kDown},
      {true, true, true, TrayHealth::kSpoolWaiting},   {true, std::nullopt, true, TrayHealth::kSpoolWaiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.station) + " " + (c.link ? (*c.link ? "up" : "down") : "none") + " " +
                 std::to_string(c.spool));
    EXPECT_EQ(HealthOf(c.station, c.link, c.spool), c.health);
    // The driver's tray always pairs the computed health with the same tooltip.
    EXPECT_EQ(DriverTrayLook(c.station, c.link, c.spool), (TrayLook{c.health, "Драйвер VZT"}));
  }
}

// ---- What a viewer shows ------------------------------------------------------------------

TEST(WindowPresentation, AViewerDrawsOnlyADriverThatAnswers) {
  // A driver with an up station at tick 3 and a down link at tick 9, so a running viewer shows one
  // green and one red indicator.
  ViewedDriver driver;
  driver.pid = 812;
  driver.started = 1796922000;
  driver.station_alive = true;
  driver.station_tick = 3;
  driver.link_up = false;
  driver.server_tick = 9;
  // The stored start is in seconds; it is formatted through milliseconds, hence the factor 1000.
  const std::string started = FormatDateTime(DateTimeFromUnixMs(1796922000LL * 1000));
  const std::string title = texts::kViewerTitle;

  // Only a running driver gets indicators and a process line; a non-responding one keeps its start
  // time and kDown, while a driver that is not running or unreadable shows no start time and
  // kNoDriver, and the last three add a line to the tooltip.
  struct Case {
    DriverPresence presence;
    ViewerFace face;
  } cases[] = {
      {DriverPresence::kRunning,
       {IndicatorLook{true, 3}, IndicatorLook{false, 9}, started, "работает, процесс 812", {TrayHealth::kDown, title}}},
      {DriverPresence::kNotResponding,
       {std::nullopt, std::nullopt, started, "не отвечает", {TrayHealth::kDown, title + "\nДрайвер не отвечает."}}},
      {DriverPresence::kNotRunning,
       {std::nullopt, std::nullopt, "", "не запущен", {TrayHealth::kNoDriver, title + "\nДрайвер в этой папке не запущен."}}},
      {DriverPresence::kUnreadable,
       {std::nullopt, std::nullopt, "", "нет доступа к файлам драйвера",
        {TrayHealth::kNoDriver, title + "\nНет доступа к файлам драйвера."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.presence));
    driver.presence = c.presence;
    const ViewerFace face = ViewerFaceOf(driver);
    // Each field is compared separately so a failure names the field.
    EXPECT_EQ(face.station, c.face.station);
    EXPECT_EQ(face.server, c.face.server);
    EXPECT_EQ(face.start_time, c.face.start_time);
    EXPECT_EQ(face.driver_state, c.face.driver_state);
    EXPECT_EQ(face.tray.health, c.face.tray.health);
    EXPECT_EQ(face.tray.tooltip, c.face.tray.tooltip);
  }

  // Removing the link leaves the server indicator blank, and the waiting files now decide the
  // health because nothing is down.
  driver.presence = DriverPresence::kRunning;
  driver.link_up.reset();
  driver.spool_waiting = true;
  const ViewerFace without_link = ViewerFaceOf(driver);
  EXPECT_EQ(without_link.server, std::nullopt) << "no link: its indicator stays blank, as in the driver's window";
  EXPECT_EQ(without_link.tray.health, TrayHealth::kSpoolWaiting);
}

}  // namespace
}  // namespace drvvzt
