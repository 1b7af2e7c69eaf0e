// The main window: layout, start-up states, the watchdog, the close request,
// minimising to the tray and the page buttons.
#include "shell/qt/main_window.h"

#include <set>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include "platform/datetime.h"
#include "shell/qt/close_code_dialog.h"
#include "platform/poll_timer.h"
#include "station/serial_port.h"
#include "tests/shell/qt/modal_driver.h"
#include "tests/shell/qt/qt_test_main.h"
#include "tests/shell/qt/window_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/support/manual_poll_timer.h"

namespace drvvzt {
namespace {

using testing::AnswerNextModal;
using testing::MessageBoxCatcher;
using testing::PtyPair;
using testing::TypeText;
using testing::WindowTest;

// Only the low 24 bits are kept, so the image's alpha byte never takes part in a colour
// comparison; FramePixel masks the same way.
constexpr QRgb kGreen = qRgb(0, 128, 0) & 0xFFFFFFu;
constexpr QRgb kRed = qRgb(255, 0, 0) & 0xFFFFFFu;

// Samples column 0, row 3 of the label's current pixmap with alpha removed, which is enough to
// tell the green state from the red one.
QRgb FramePixel(const QLabel* indicator) {
  return indicator->pixmap().toImage().pixel(0, 3) & 0xFFFFFFu;
}

// Matches the action text exactly. A missing item records a non-fatal failure and returns a new
// action that is parented to the menu but not listed in it, so the caller's trigger() does nothing
// instead of dereferencing null.
QAction* TrayItem(const MainWindow& form, const char* text) {
  for (QAction* action : form.TrayMenu->actions()) {
    if (action->text() == QString::fromUtf8(text)) return action;
  }
  ADD_FAILURE() << "no tray menu item " << text;
  return new QAction(form.TrayMenu);
}

// The tray's context menu is the window's own TrayMenu, with exactly three entries in order:
// restore, a separator, then close.
TEST_F(WindowTest, TrayIconCarriesTheHintAndItsMenu) {
  auto form = Start();
  EXPECT_EQ(form->TrayIcon->toolTip(), QStringLiteral("Драйвер VZT"));
  EXPECT_EQ(form->TrayIcon->contextMenu(), form->TrayMenu);
  const QList<QAction*> items = form->TrayMenu->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Восстановить"));
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), QStringLiteral("Закрыть"));
}

// Each child is found by object name, so a renamed or missing widget fails with its name instead
// of crashing on null.
TEST_F(WindowTest, ElementsSitWhereTheLayoutPutsThem) {
  auto form = Start();
  EXPECT_EQ(form->size(), QSize(447, 331));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Драйвер VZT"));
  struct Place {
    const char* name;
    QRect where;
  } places[] = {
      {"Pages", {0, 138, 447, 193}}, {"StationImage", {176, 8, 16, 16}},
      {"ServerImage", {416, 8, 16, 16}}, {"SecondServerImage", {416, 35, 16, 16}},
      {"LogBox", {7, 84, 432, 100}},      {"PortGroup", {9, 3, 428, 62}},
      {"StartStopButton", {143, 22, 94, 25}},    {"RescanButton", {243, 22, 170, 25}},
  };
  for (const Place& p : places) {
    auto* widget = form->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(widget, nullptr) << p.name;
    EXPECT_EQ(widget->geometry(), p.where) << p.name;
  }
  // PortList is checked by position, width and visible item count only, so its height is left to
  // the style.
  EXPECT_EQ(form->PortList->geometry().topLeft(), QPoint(18, 25));
  EXPECT_EQ(form->PortList->width(), 103);
  EXPECT_EQ(form->PortList->maxVisibleItems(), 8);
  EXPECT_EQ(form->LogBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(form->LogBox->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // The window opens on the status page, whose object name is "Default", with the status button
  // checked.
  EXPECT_EQ(form->Pages->currentWidget()->objectName(), QStringLiteral("Default"));
  EXPECT_TRUE(form->StatusPageButton->isChecked());
  EXPECT_FALSE(form->SettingsPageButton->isChecked());
}

TEST_F(WindowTest, StartUpShowsCodeAndStartTime) {
  // The clock is set before Start, so the start time shown comes from this value and not from the
  // real time.
  const double started = EncodeDateTime({2026, 3, 14, 9, 26, 53, 0});
  clock.Set(started);
  auto form = Start();
  // In the system's format, the one the server link's log lines use too.
  EXPECT_EQ(form->StartTimeLabel->text().toStdString(), FormatDateTime(started));
  // The time of day is checked as text as well, because the date part depends on the system's
  // format.
  EXPECT_TRUE(form->StartTimeLabel->text().contains(QStringLiteral("09:26:53")));
  EXPECT_EQ(form->CloseCodeLabel->text(), form->CloseCode());
  EXPECT_EQ(form->StartDir(), dir.path().string());
}

// Four separate starts. Each code must be exactly five digits from 10000 to 99998, and the four
// codes must not all be equal.
TEST_F(WindowTest, EveryStartDrawsAFiveDigitCodeInRange) {
  std::set<int> codes;
  for (int start = 0; start < 4; ++start) {
    auto form = Start();
    const QString code = form->CloseCode();
    ASSERT_EQ(code.size(), 5) << code.toStdString();
    const int value = code.toInt();
    EXPECT_GE(value, 10000);
    EXPECT_LE(value, 99998);
    codes.insert(value);
  }
  EXPECT_GT(codes.size(), 1u);  // four equal draws of 89999 values: not by chance
}

// One start-up scenario: the ComPort key to write, whether another SerialPort opens the line
// first, and the button caption, control state and message boxes expected after Start.
struct StartCase {
  const char* name;
  const char* port_setting;  // "" for the default, "PTY" for a free pseudo-terminal
  bool hold_port;            // another program has the port open
  const char* caption;
  bool controls_enabled;
  std::vector<QString> messages;
};

TEST_F(WindowTest, StartUpOpensTheConfiguredPortOrStops) {
  const QString busy = QStringLiteral("Порт уже занят. Смените его.");
  const StartCase cases[] = {
      {"default COM255", "", false, "Запустить", true, {}},
      {"COM255 written", "COM255", false, "Запустить", true, {}},
      {"free port", "PTY", false, "Остановить", false, {}},
      {"held port", "PTY", true, "Запустить", true, {busy}},
      {"missing device", "COM3", false, "Запустить", true, {busy}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // "PTY" becomes the name COM3, which the map points at the pseudo-terminal. Any other setting
    // maps COM3 to a path that does not exist, so writing COM3 explicitly gives the missing device
    // case.
    const std::string port = std::string(c.port_setting) == "PTY" ? "COM3" : c.port_setting;
    // An empty setting writes no ComPort key at all. The window then shows COM255, which both
    // default cases expect, and leaves the port closed.
    const std::string keys = port.empty() ? "" : "ComPort=" + port;
    const std::string map = "[ComPorts]\nCOM3=" +
                            (std::string(c.port_setting) == "PTY" ? pty.slave_path() : "/nonexistent/tty") + "\n";
    // Empties the configuration file before this case starts.
    dir.Write("drvvzt.ini", "");
    // A separate SerialPort with its own manual timer opens the line before the window does, so in
    // the held case the window's open fails with the busy message.
    ManualPollTimer other_timer;
    SerialPort other(other_timer);
    if (c.hold_port) {
      other.SetPortName(pty.slave_path());
      ASSERT_TRUE(other.Connect());
    }
    MessageBoxCatcher catcher;
    auto form = Start(keys, map);
    EXPECT_EQ(form->StartStopButton->text(), QString::fromUtf8(c.caption));
    // Controls are enabled exactly when the port is not connected: a running port locks both the
    // list and the rescan button.
    EXPECT_EQ(form->RescanButton->isEnabled(), c.controls_enabled);
    EXPECT_EQ(form->PortList->isEnabled(), c.controls_enabled);
    EXPECT_EQ(form->PortList->currentText(), QString::fromStdString(port.empty() ? "COM255" : port));
    EXPECT_EQ(form->Serial().Connected(), !c.controls_enabled);
    EXPECT_EQ(catcher.Texts(), c.messages);
  }
}

// SendT7 only decides whether the caption and image are hidden. In both cases the second server
// image never gets a pixmap.
TEST_F(WindowTest, SecondServerCaptionOnlyWithSendT7) {
  for (bool on : {false, true}) {
    auto form = Start(on ? "SendT7=1" : "SendT7=0");
    EXPECT_EQ(!form->SecondServerCaption->isHidden(), on);
    EXPECT_EQ(!form->SecondServerImage->isHidden(), on);
    EXPECT_TRUE(form->SecondServerImage->pixmap().isNull());
  }
}

// Three ticks 200 ms apart give the indicator several chances to draw. With no link the pixmap
// must stay null.
TEST_F(WindowTest, WithoutSendT8NoLinkAndTheServerIndicatorStaysBlank) {
  auto form = Start("SendT8=0");
  EXPECT_EQ(form->Link(), nullptr);
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceMs(200);
    form->OnTick();
  }
  EXPECT_TRUE(form->ServerImage->pixmap().isNull());
}

TEST_F(WindowTest, WatchdogTurnsGreenOnTheFirstTickAndRedAfterAttention) {
  auto form = Start("Attention=00:01:00");
  EXPECT_TRUE(form->StationImage->pixmap().isNull());  // start-up draws nothing
  // The first tick, 200 ms after start, already counts as a sign of life and draws the green
  // frame.
  Pass(200);
  form->OnTick();
  EXPECT_TRUE(form->StationAlive());
  EXPECT_EQ(FramePixel(form->StationImage), kGreen);

  Pass(60000 - 200);  // exactly at the limit: alive
  form->OnTick();
  EXPECT_TRUE(form->StationAlive());
  // One more millisecond, 60001 ms since the first tick against a 60000 ms limit, makes the
  // station dead and turns the frame red.
  Pass(1);
  form->OnTick();
  EXPECT_FALSE(form->StationAlive());
  EXPECT_EQ(FramePixel(form->StationImage), kRed);
}

// With a zero Attention the watchdog stays off: StationAlive stays false and nothing is drawn, not
// even red.
TEST_F(WindowTest, ZeroAttentionLeavesTheStationIndicatorBlank) {
  auto form = Start("Attention=00:00:00");
  for (int i = 0; i < 3; ++i) {
    Pass(200);
    form->OnTick();
  }
  EXPECT_FALSE(form->StationAlive());
  EXPECT_TRUE(form->StationImage->pixmap().isNull());
}

// How the close dialog is answered: the full code, only its first four digits, or the cancel
// button.
enum class Answer { kCode, kFourDigits, kCancel };

struct CloseCase {
  const char* name;
  Answer answer;
  bool hidden;
  bool closes;
  std::vector<QString> messages;
};

TEST_F(WindowTest, CloseRequestNeedsTheCode) {
  const QString wrong = QStringLiteral("Не правильный пароль.");
  const CloseCase cases[] = {
      {"accepted", Answer::kCode, false, true, {}},
      {"accepted while hidden", Answer::kCode, true, true, {}},
      {"four digits", Answer::kFourDigits, false, false, {wrong}},
      {"wrong while hidden", Answer::kFourDigits, true, false, {wrong}},
      {"cancelled", Answer::kCancel, false, false, {}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = Start();
    int closed = 0;
    QObject::connect(form.get(), &MainWindow::Closed, [&closed] { ++closed; });
    if (!c.hidden) form->show();
    const QString code = form->CloseCode();
    // Runs inside the dialog's own event loop once the dialog is the active modal window. The
    // entry is cleared first, so the typed text is the only content.
    AnswerNextModal<CloseCodeDialog>([&](CloseCodeDialog* d) {
      d->Entry()->clear();
      if (c.answer == Answer::kCancel) {
        d->CancelButton()->click();
        return;
      }
      TypeText(d->Entry(), c.answer == Answer::kCode ? code : code.left(4));
      d->OkButton()->click();
    });
    MessageBoxCatcher catcher;
    // The close is requested through the tray menu item, which also works while the window is
    // hidden.
    TrayItem(*form, "Закрыть")->trigger();
    // Closed fires once for the right code and never otherwise. Only the wrong code shows a
    // message; a cancel shows none.
    EXPECT_EQ(closed, c.closes ? 1 : 0);
    EXPECT_EQ(catcher.Texts(), c.messages);
    if (!c.closes) {
      EXPECT_EQ(form->isVisible(), !c.hidden);  // a refused close changes nothing
    }
  }
}

TEST_F(WindowTest, MinimiseHidesBehindTheTrayAndRestoreBringsItBack) {
  auto form = Start();
  // Tray availability is forced, so the outcome does not depend on the desktop the test runs on.
  form->SetTrayAvailable(true);
  form->show();
  form->showMinimized();
  // The window hides after the minimise has been handled, so the test spins until the window is no
  // longer visible.
  EXPECT_TRUE(SpinUntil([&] { return !form->isVisible(); }));
  TrayItem(*form, "Восстановить")->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

TEST_F(WindowTest, WithoutANotificationAreaMinimiseKeepsTheWindowReachable) {
  auto form = Start();
  form->SetTrayAvailable(false);
  form->show();
  form->showMinimized();
  // The window reacts to minimising from a call queued behind the state change:
  // a call queued now runs after it.
  bool reacted = false;
  QTimer::singleShot(0, [&] { reacted = true; });
  ASSERT_TRUE(SpinUntil([&] { return reacted; }));
  // Without a tray the window stays visible and minimised, instead of being hidden with no menu to
  // bring it back.
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
}

// The two buttons form an exclusive pair. Clicking the checked one again leaves it checked, and
// each click shows its own page, "setup" or "Default".
TEST_F(WindowTest, PageButtonsBehaveLikeTabs) {
  auto form = Start();
  form->SettingsPageButton->click();
  EXPECT_EQ(form->Pages->currentWidget()->objectName(), QStringLiteral("setup"));
  EXPECT_TRUE(form->SettingsPageButton->isChecked());
  EXPECT_FALSE(form->StatusPageButton->isChecked());
  form->SettingsPageButton->click();  // pressing the pressed one keeps it pressed
  EXPECT_TRUE(form->SettingsPageButton->isChecked());
  form->StatusPageButton->click();
  EXPECT_EQ(form->Pages->currentWidget()->objectName(), QStringLiteral("Default"));
  EXPECT_TRUE(form->StatusPageButton->isChecked());
  EXPECT_FALSE(form->SettingsPageButton->isChecked());
}

}  // namespace
}  // namespace drvvzt

DRVVZT_QT_TEST_MAIN
