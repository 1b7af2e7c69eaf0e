// The Win32 window driven in-process under Wine: what start-up shows, the
// indicators' steps, the close code, the tray, the end of a Windows session,
// and the same window as a viewer beside a running driver.
#include "shell/win32/main_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/operator_texts.h"
#include "shell/win32/window_viewer.h"
#include "tests/shell/win32/window_fixture.h"
#include "tests/support/loopback_listener.h"

namespace drvvzt::testing {
namespace {

TEST_F(Win32WindowTest, StartUpShowsTheCodeTheStartTimeAndAStoppedPort) {
  auto driver = Start();
  MainWindow& window = driver->Window();
  const std::string code = window.ControlText(MainWindow::kCloseCodeLabel);
  EXPECT_EQ(code, driver->Core().CloseCode());
  EXPECT_EQ(code.size(), 5u);
  EXPECT_FALSE(window.ControlText(MainWindow::kStartTimeLabel).empty());
  // The default port (COM255) is not there: stopped, the controls usable, no message.
  EXPECT_EQ(window.ControlText(MainWindow::kStartStopButton), texts::kStart);
  EXPECT_TRUE(::IsWindowEnabled(window.Control(MainWindow::kPortList)));
  EXPECT_TRUE(::IsWindowEnabled(window.Control(MainWindow::kRescanButton)));
  EXPECT_EQ(window.OpenMessage(), nullptr);
}

TEST_F(Win32WindowTest, PageButtonsShowOnePageAtATime) {
  auto driver = Start();
  MainWindow& window = driver->Window();
  window.Show();
  EXPECT_EQ(window.Page(), 0);
  EXPECT_TRUE(::IsWindowVisible(window.Control(MainWindow::kLogBox)));
  EXPECT_FALSE(::IsWindowVisible(window.Control(MainWindow::kStartStopButton)));
  ::SendMessageW(window.Control(MainWindow::kSettingsPageButton), BM_CLICK, 0, 0);
  EXPECT_EQ(window.Page(), 1);
  EXPECT_FALSE(::IsWindowVisible(window.Control(MainWindow::kLogBox)));
  EXPECT_TRUE(::IsWindowVisible(window.Control(MainWindow::kStartStopButton)));
  ::SendMessageW(window.Control(MainWindow::kStatusPageButton), BM_CLICK, 0, 0);
  EXPECT_EQ(window.Page(), 0);
}

// The keyboard moves between the page's controls as in a dialog, through the
// window's own loop: Tab from the start button reaches the rescan button (an
// ordinary message loop leaves the key to the button, which ignores it).
TEST_F(Win32WindowTest, TabMovesTheKeyboardBetweenTheControlsOfThePage) {
  auto driver = Start();
  MainWindow& window = driver->Window();
  window.Show();
  ::SendMessageW(window.Control(MainWindow::kSettingsPageButton), BM_CLICK, 0, 0);
  HWND start = window.Control(MainWindow::kStartStopButton);
  HWND rescan = window.Control(MainWindow::kRescanButton);
  ::SetFocus(start);
  ASSERT_EQ(::GetFocus(), start);

  WindowLoop& loop = driver->Loop();
  HWND after_tab = nullptr;
  loop.Post([&] {
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    ::PostMessageW(::GetFocus(), WM_KEYUP, VK_TAB, 0);
    loop.Post([&] {
      after_tab = ::GetFocus();
      loop.Quit();
    });
  });
  loop.Run();
  EXPECT_EQ(after_tab, rescan);
}

TEST_F(Win32WindowTest, TheStationIndicatorTurnsGreenOnTheFirstTickAndRedAfterAttention) {
  auto driver = Start("Attention=00:01:00");
  MainWindow& window = driver->Window();
  EXPECT_FALSE(window.StationLook().has_value());  // start-up draws nothing
  Pass(200);
  driver->Core().Tick();
  ASSERT_TRUE(window.StationLook().has_value());
  EXPECT_TRUE(window.StationLook()->up);
  Pass(60000 - 200);
  driver->Core().Tick();
  EXPECT_TRUE(window.StationLook()->up);
  Pass(1);
  driver->Core().Tick();
  EXPECT_FALSE(window.StationLook()->up);
  EXPECT_EQ(window.ShownTray()->health, TrayHealth::kDown);
  EXPECT_FALSE(window.ServerLook().has_value());  // no link configured: blank
}

// The link thread's reports reach the window through the loop: the server
// indicator steps and turns green on the connection, red when it is lost,
// and the log says so.
TEST_F(Win32WindowTest, TheServerIndicatorFollowsTheLinkThroughTheLoop) {
  LoopbackListener server;
  ASSERT_TRUE(server.ok());
  window_tick = &SystemTick();
  auto driver = Start("SendT8=1", "[ServerHost]\nAddress=127.0.0.1\nPort=" + std::to_string(server.port()) + "\n");
  MainWindow& window = driver->Window();
  // Bounds for a loaded machine: the link notices a lost peer at its own pace.
  ASSERT_TRUE(SpinUntil([&] { return window.ServerLook().has_value() && window.ServerLook()->up; }, 60000));
  const std::int32_t step = window.ServerLook()->tick;
  ASSERT_TRUE(server.Accept());
  server.DropPeer();
  EXPECT_TRUE(SpinUntil([&] { return !window.ServerLook()->up; }, 60000));
  EXPECT_NE(window.ServerLook()->tick, step);
  EXPECT_EQ(window.ShownTray()->health, TrayHealth::kDown);
  EXPECT_NE(window.ControlText(MainWindow::kLogBox).find("\n"), std::string::npos);  // more than one line
}

TEST_F(Win32WindowTest, LogLinesAppendInOrder) {
  auto driver = Start();
  MainWindow& window = driver->Window();
  const std::string before = window.ControlText(MainWindow::kLogBox);
  window.AppendLog("first line");
  window.AppendLog("second line");
  const std::string after = window.ControlText(MainWindow::kLogBox);
  EXPECT_EQ(after.substr(after.size() - std::string("first line\r\nsecond line").size()), "first line\r\nsecond line");
  EXPECT_EQ(after.rfind(before, 0), 0u);
}

struct CloseCase {
  const char* name;
  std::optional<std::string> entry;  // nothing: cancelled; "CODE": the right one
  bool closes;
  std::vector<std::string> messages;
};

TEST_F(Win32WindowTest, ClosingNeedsTheCode) {
  const CloseCase cases[] = {
      {"accepted", "CODE", true, {}},
      {"wrong code", "0", false, {texts::kWrongCodeForClose}},
      {"cancelled", std::nullopt, false, {}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = Start();
    MainWindow& window = driver->Window();
    int closed = 0;
    window.SetOnClosed([&closed] { ++closed; });
    window.Show();
    std::vector<std::string> messages;
    const std::optional<std::string> entry = c.entry == "CODE" ? driver->Core().CloseCode() : c.entry;
    AnswerCodeDialog(*driver, entry, messages);
    ::SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(closed, c.closes ? 1 : 0);
    EXPECT_EQ(window.CloseAccepted(), c.closes);
    EXPECT_EQ(driver->Core().Closing(), c.closes);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(::IsWindowVisible(window.Handle()) != FALSE, !c.closes);
  }
}

TEST_F(Win32WindowTest, MinimiseHidesBehindTheTrayIconAndRestoreBringsItBack) {
  auto driver = Start();
  MainWindow& window = driver->Window();
  if (!window.TrayIconAdded()) GTEST_SKIP() << "this Wine has no notification area";
  window.Show();
  ::SendMessageW(window.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(window.HiddenInTray());
  EXPECT_FALSE(::IsWindowVisible(window.Handle()));
  ::SendMessageW(window.Handle(), MainWindow::kTrayMessage, 0, WM_LBUTTONDBLCLK);
  EXPECT_FALSE(window.HiddenInTray());
  EXPECT_TRUE(::IsWindowVisible(window.Handle()));
  // A restarted shell gets the icon again.
  ::SendMessageW(window.Handle(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(window.TrayIconAdded());
}

// Ending the session stops the driver in order without the code, also while
// the close-code dialog is up.
TEST_F(Win32WindowTest, TheEndOfTheSessionStopsTheDriverWithoutTheCode) {
  for (bool dialog_up : {false, true}) {
    SCOPED_TRACE(dialog_up ? "dialog up" : "no dialog");
    auto driver = Start();
    MainWindow& window = driver->Window();
    int closed = 0;
    window.SetOnClosed([&closed] { ++closed; });
    window.Show();
    EXPECT_EQ(::SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
    if (dialog_up) {
      driver->Loop().Post([&window] {
        ASSERT_TRUE(window.CodeDialog().IsUp());
        ::SendMessageW(window.Handle(), WM_ENDSESSION, TRUE, 0);
      });
      ::SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    } else {
      ::SendMessageW(window.Handle(), WM_ENDSESSION, TRUE, 0);
    }
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(window.CloseAccepted());
    EXPECT_TRUE(driver->Core().Closing());
    EXPECT_FALSE(window.CodeDialog().IsUp());
    EXPECT_FALSE(window.LastCodeAnswer() == CloseCodeAnswer::kAccepted);
  }
}

TEST_F(Win32WindowTest, AViewerBesideARunningDriverShowsItAndClosesWithoutTheCode) {
  auto driver = Start("Attention=00:01:00");
  Pass(200);
  driver->Core().Tick();  // writes the status the viewer reads

  WindowViewer viewer(dir.path().string());
  MainWindow& window = viewer.Window();
  ASSERT_FALSE(window.Error().has_value());
  EXPECT_EQ(window.Mode(), WindowMode::kViewer);
  viewer.Viewer().Look();
  EXPECT_EQ(viewer.Viewer().Viewed().presence, DriverPresence::kRunning);
  EXPECT_EQ(window.ControlText(MainWindow::kDriverStateLabel), ViewerFaceOf(viewer.Viewer().Viewed()).driver_state);
  ASSERT_TRUE(window.StationLook().has_value());
  EXPECT_TRUE(window.StationLook()->up);
  window.Show();
  // No port controls, no close code.
  EXPECT_FALSE(::IsWindowVisible(window.Control(MainWindow::kSettingsPageButton)));
  EXPECT_FALSE(::IsWindowVisible(window.Control(MainWindow::kCloseCodeLabel)));
  int closed = 0;
  window.SetOnClosed([&closed] { ++closed; });
  ::SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(window.CodeDialog().IsUp());
  EXPECT_FALSE(driver->Core().Closing());  // the viewed driver runs on
}

}  // namespace
}  // namespace drvvzt::testing
