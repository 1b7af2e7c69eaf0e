// The window on a desktop: its own title band as the only title bar, where
// keyboard focus starts, the tray host coming and going, the health shown by
// the icons, the port list that only takes choices and the log box that
// shows whole lines.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QToolButton>
#include <QWindow>

#include "platform/ini_file.h"
#include "shell/qt/log_memo.h"
#include "shell/qt/main_window.h"
#include "shell/qt/pictures.h"
#include "shell/qt/title_band.h"
#include "tests/shell/qt/modal_driver.h"
#include "tests/shell/qt/qt_test_main.h"
#include "tests/shell/qt/window_fixture.h"
#include "tools/lib/message_server_emulator.h"

namespace drvvzt {
namespace {

using testing::TypeText;
using testing::WindowTest;

// Rendering at 32x32 and converting to one format lets icons be compared pixel by pixel with
// QImage equality, which also compares formats.
QImage IconImage(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

// The event is delivered at once through sendEvent, so its effect can be checked on the next line.
// A press or move holds the left button, and a release holds none.
void Press(QWidget* widget, QPoint at, QEvent::Type type = QEvent::MouseButtonPress) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// ---- Title band ---------------------------------------------------------------

TEST_F(WindowTest, TheWindowIsFramelessAndFixedInSize) {
  auto form = Start();
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form->windowType(), Qt::Window);  // a top-level window with its task-bar entry
  // Equal minimum and maximum sizes leave the window nothing to resize.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
}

TEST_F(WindowTest, APressInTheBandHandsTheDragToTheWindowManager) {
  auto form = Start();
  form->show();
  auto* band = form->findChild<TitleBand*>(QStringLiteral("TitleBand"));
  ASSERT_NE(band, nullptr);
  std::vector<QWindow*> moves;
  // The recorder returns true, which counts as the system accepting the move. So one press in the
  // band must give exactly one call, carrying the form's own native window.
  band->SetMoveStarter([&](QWindow* window) {
    moves.push_back(window);
    return true;
  });
  Press(band, QPoint(100, 30));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], form->windowHandle());
  EXPECT_NE(moves[0], nullptr);

  // The window buttons sit in the band but are no handle to drag by.
  for (const char* name : {"MinimiseButton", "CloseButton"}) {
    auto* button = band->findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    // If a button press started a move, the count below would rise above 1.
    Press(button, QPoint(5, 5));  // no release: a click would minimise or ask for the code
  }
  EXPECT_EQ(moves.size(), 1u);
}

TEST_F(WindowTest, WithoutASystemMoveTheBandDragsTheWindowItself) {
  auto form = Start();
  form->show();
  auto* band = form->findChild<TitleBand*>(QStringLiteral("TitleBand"));
  ASSERT_NE(band, nullptr);
  // The starter now returns false, so the band has to follow the mouse itself.
  band->SetMoveStarter([](QWindow*) { return false; });
  const QPoint before = form->pos();
  Press(band, QPoint(100, 30));
  Press(band, QPoint(130, 45), QEvent::MouseMove);
  Press(band, QPoint(130, 45), QEvent::MouseButtonRelease);
  // The press at (100,30) and the move to (130,45) differ by (30,15), and the window moved by the
  // same amount.
  EXPECT_EQ(form->pos(), before + QPoint(30, 15));
  Press(band, QPoint(160, 50), QEvent::MouseMove);  // released: no longer dragging
  EXPECT_EQ(form->pos(), before + QPoint(30, 15));
}

TEST_F(WindowTest, KeyboardFocusStartsAwayFromTheWindowButtons) {
  auto form = Start();
  form->show();
  form->activateWindow();
  // Activation is asynchronous, so the test spins until some widget actually holds focus.
  ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() != nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), form->StatusPageButton);
  for (const char* name : {"MinimiseButton", "CloseButton"}) {
    auto* button = form->findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    // With no focus, the minimise and close buttons can never receive the Space sent below.
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << name;
  }
  // Space on the focused widget leaves the window where it is.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(QApplication::focusWidget(), &space);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(QApplication::focusWidget(), &up);
  // The predicate is never true, so this is a 50 ms wait that lets any queued minimise or hide
  // take effect before the checks.
  SpinUntil([] { return false; }, 50);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

// ---- Tray host ------------------------------------------------------------------

TEST_F(WindowTest, AVanishingTrayHostBringsTheHiddenWindowBackMinimised) {
  auto form = Start();
  bool host = true;
  form->SetTrayAvailable(true);
  // The probe reads host by reference, so flipping host between calls stands for the tray host
  // leaving and returning.
  form->SetTrayProbe([&] { return host; });
  form->show();
  EXPECT_FALSE(form->TrayWatchActive());  // shown: nothing to watch
  // With a tray available, minimising hides the window. The hide comes through the event loop, so
  // the test spins for it.
  form->showMinimized();
  ASSERT_TRUE(SpinUntil([&] { return form->isHidden(); }));
  EXPECT_TRUE(form->TrayWatchActive());

  form->CheckTrayHost();  // still there
  EXPECT_TRUE(form->isHidden());

  host = false;
  // Once the host is gone, the window is brought back shown but minimised, so the task bar can
  // still reach it.
  form->CheckTrayHost();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
  // This wait checks that the window is not hidden again into the missing tray and that the watch
  // keeps running.
  SpinUntil([] { return false; }, 50);
  EXPECT_TRUE(form->isVisible()) << "minimised again into a tray that is gone";
  EXPECT_TRUE(form->TrayWatchActive()) << "nobody watches for the host to return";

  host = true;
  // When the host returns, the tray icon is shown again and the watch stops. The window stays
  // visible rather than being hidden again.
  form->CheckTrayHost();
  EXPECT_TRUE(form->TrayIcon->isVisible());
  EXPECT_FALSE(form->TrayWatchActive());
  EXPECT_TRUE(form->isVisible());  // the operator restores it from the task bar
}

// ---- Health in the icons -----------------------------------------------------------

TEST(TrayHealthTest, EveryStateHasItsOwnPictureAndHealthyIsTheDriverIcon) {
  // All four states are rendered at the same size, so each pair can be compared directly.
  const QImage healthy = IconImage(HealthIcon(TrayHealth::kHealthy));
  const QImage down = IconImage(HealthIcon(TrayHealth::kDown));
  const QImage waiting = IconImage(HealthIcon(TrayHealth::kSpoolWaiting));
  const QImage no_driver = IconImage(HealthIcon(TrayHealth::kNoDriver));
  EXPECT_EQ(healthy, IconImage(DriverIcon()));
  EXPECT_NE(down, healthy);
  EXPECT_NE(waiting, healthy);
  EXPECT_NE(down, waiting);
  for (const QImage& other : {healthy, down, waiting}) EXPECT_NE(no_driver, other);
  // Told apart by colour in the badge corner, also at the tray's 16 pixels.
  const QColor badge_down = HealthIcon(TrayHealth::kDown).pixmap(16, 16).toImage().pixelColor(12, 9);
  const QColor badge_waiting = HealthIcon(TrayHealth::kSpoolWaiting).pixmap(16, 16).toImage().pixelColor(12, 9);
  EXPECT_GT(badge_down.red(), 180);
  EXPECT_LT(badge_down.green(), 80);
  EXPECT_GT(badge_waiting.red(), 180);
  EXPECT_GT(badge_waiting.green(), 120);
  EXPECT_LT(badge_waiting.blue(), 60);
}

TEST_F(WindowTest, TheIconsFollowTheHealthAndKeepTheHint) {
  auto form = Start();
  // Each step calls ShowHealth(station, link, spool). A missing link value with the station up
  // counts as healthy, a down link or a down station shows down, and a waiting spool with
  // everything up shows spool-waiting.
  struct Step {
    bool station;
    std::optional<bool> link;
    bool spool;
    TrayHealth shown;
  } steps[] = {
      {true, std::nullopt, false, TrayHealth::kHealthy}, {true, false, false, TrayHealth::kDown},
      {true, true, true, TrayHealth::kSpoolWaiting},     {false, true, false, TrayHealth::kDown},
      {true, true, false, TrayHealth::kHealthy},
  };
  for (const Step& s : steps) {
    form->ShowHealth(s.station, s.link, s.spool);
    const QImage expected = IconImage(HealthIcon(s.shown));
    EXPECT_EQ(IconImage(form->TrayIcon->icon()), expected) << static_cast<int>(s.shown);
    EXPECT_EQ(IconImage(form->windowIcon()), expected) << static_cast<int>(s.shown);
    // The tooltip stays the same in every health state.
    EXPECT_EQ(form->TrayIcon->toolTip(), QStringLiteral("Драйвер VZT"));
  }
}

TEST_F(WindowTest, ASilentStationMarksTheIconsAtTheWatchdog) {
  // Attention is set to one minute. After 200 ms the tick still shows healthy, and 61000 ms more
  // goes past the minute, so the next tick shows down.
  auto form = Start("Attention=00:01:00");
  Pass(200);
  form->OnTick();
  EXPECT_EQ(IconImage(form->TrayIcon->icon()), IconImage(HealthIcon(TrayHealth::kHealthy)));
  Pass(61000);
  form->OnTick();
  EXPECT_EQ(IconImage(form->TrayIcon->icon()), IconImage(HealthIcon(TrayHealth::kDown)));
}

TEST_F(WindowTest, AServerOutageMarksTheIconsAndAReconnectionClearsThem) {
  tools::MessageServerEmulator server;
  // Starting on port 0 and then asking Port() gives the port actually bound, and the restart below
  // reuses it so the configured address stays right.
  ASSERT_TRUE(server.Start(0));
  const std::uint16_t port = server.Port();
  window_tick = &SystemTick();
  auto form = Start("SendT8=1", "[ServerHost]\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\n");
  const QImage healthy = IconImage(HealthIcon(TrayHealth::kHealthy));
  const QImage down = IconImage(HealthIcon(TrayHealth::kDown));
  auto shows = [&](const QImage& expected) { return IconImage(form->TrayIcon->icon()) == expected; };
  clock.AdvanceMs(200);
  // The long limits leave time for the link to come up, notice the stopped server and reconnect.
  ASSERT_TRUE(SpinUntil([&] { return shows(healthy); }, 20000)) << "never healthy with the link up";
  server.Stop();
  EXPECT_TRUE(SpinUntil([&] { return shows(down); }, 20000)) << "the outage is not shown";
  // The server comes back on the same port the window was configured with.
  ASSERT_TRUE(server.Start(port));
  EXPECT_TRUE(SpinUntil([&] { return shows(healthy); }, 30000)) << "the reconnection is not shown";
}

// ---- Port list ---------------------------------------------------------------------

TEST_F(WindowTest, TextTypedIntoThePortListIsNeverStored) {
  auto form = Start("", "[ComPorts]\nCOM3=/nonexistent/tty3\n");
  // While enabled, a real choice from the list would be written to the ini file.
  ASSERT_TRUE(form->PortList->isEnabled());  // stopped: a choice would be stored
  form->PortList->addItem(QStringLiteral("COM3"));
  form->PortList->setEditText(QStringLiteral("COM255"));
  int chosen = 0;
  QObject::connect(form->PortList, &QComboBox::activated, [&chosen] { ++chosen; });
  form->show();
  form->SettingsPageButton->click();
  QLineEdit* field = form->PortList->lineEdit();
  ASSERT_NE(field, nullptr);
  field->setFocus();
  TypeText(field, QStringLiteral("COM3"));
  // Typing into the line edit leaves the edit text at COM255, so typed text is refused.
  EXPECT_EQ(form->PortList->currentText(), QStringLiteral("COM255"));
  // Return, then leaving the field: an editable list would take its text as a choice.
  form->PortList->setEditText(QStringLiteral("COM3"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  form->StatusPageButton->setFocus();
  QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(field, &leave);
  SpinUntil([] { return false; }, 50);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(form->ComPort(), "COM255");
  EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", "none"), "none");
}

// ---- Log box -------------------------------------------------------------------------

TEST_F(WindowTest, TheLogBoxScrolledToItsNewestLineShowsWholeLines) {
  auto form = Start();
  form->show();
  auto* memo = qobject_cast<LogMemo*>(form->LogBox);
  ASSERT_NE(memo, nullptr);
  // The box is 100 pixels high.
  EXPECT_EQ(memo->geometry(), QRect(7, 84, 432, 100));
  // Forty lines overflow the 100-pixel box, so it scrolls to its newest line. AppendLog is called
  // through the DriverView reference.
  for (int i = 0; i < 40; ++i) static_cast<DriverView&>(*form).AppendLog("12/10/26 09:05:07 line " + std::to_string(i));
  // Processing events lets the layout and scrolling settle before anything is measured.
  QCoreApplication::processEvents();
  const int viewport = memo->viewport()->height();
  QTextCursor end(memo->document());
  end.movePosition(QTextCursor::End);
  // The cursor rectangle at the document's end marks the newest line, and it must lie inside the
  // viewport.
  const QRect newest = memo->cursorRect(end);
  EXPECT_LE(newest.bottom(), viewport) << "the newest line is cut";
  EXPECT_GE(newest.top(), 0);
  // The line under the viewport's top edge must not start above it. Together with the check on the
  // newest line, this means the box shows only whole lines.
  const QRect top = memo->cursorRect(memo->cursorForPosition(QPoint(2, 0)));
  EXPECT_GE(top.top(), 0) << "the top line is cut; viewport " << viewport << ", line " << memo->LineHeight();
}

}  // namespace
}  // namespace drvvzt

DRVVZT_QT_TEST_MAIN
