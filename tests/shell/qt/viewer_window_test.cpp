// The window as a viewer of a driver that runs elsewhere: what it offers and
// how it shows what it is handed, an in-process viewer beside a real drvvzt
// following its state and log as they change and leaving it running when
// closed, and the drvvzt-window program opening as a viewer where another
// driver holds the directory (and not where it must not).
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include "core/exit_status.h"
#include "core/operator_texts.h"
#include "shell/qt/close_code_dialog.h"
#include "shell/qt/main_window.h"
#include "shell/qt/pictures.h"
#include "shell/qt/window_viewer.h"
#include "tests/shell/qt/qt_test_main.h"
#include "tests/shell/qt/window_fixture.h"
#include "tests/support/driver_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tools/lib/message_server_emulator.h"

namespace drvvzt {
namespace {

using namespace std::chrono_literals;
using testing::DriverProcess;
using testing::WindowTest;

// Compared with FramePixel's result, which has the alpha byte masked off, so only the RGB value of
// an indicator's pixel has to match.
constexpr QRgb kGreen = 0x008000u;
constexpr QRgb kRed = 0xFF0000u;

// Returns nullopt when the label holds no pixmap (a blank indicator, as in the not-running case);
// otherwise it samples the single pixel at column 0, row 3, keeping its low 24 bits.
std::optional<QRgb> FramePixel(const QLabel* indicator) {
  if (indicator->pixmap().isNull()) return std::nullopt;
  return indicator->pixmap().toImage().pixel(0, 3) & 0xFFFFFFu;
}

// Renders the icon at a fixed 32x32 and converts it to ARGB32, so two icons from different sources
// compare equal by their pixels alone.
QImage IconImage(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

// A close that asks for the code would wait for an operator: while this
// lives, a code dialog that opens is refused at once and counted.
class CodeDialogWatch {
public:
  // The timer is served by whatever event loop is running, including one a close runs while
  // waiting on a modal dialog, so a code dialog is rejected from inside that loop and the close
  // goes on.
  CodeDialogWatch() {
    poll_.setInterval(2);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<CloseCodeDialog*>(QApplication::activeModalWidget());
      // Only a shown dialog counts: once reject() hides it, later ticks skip it, so each opening
      // adds one.
      if (dialog == nullptr || !dialog->isVisible()) return;
      ++opened_;
      dialog->reject();
    });
    poll_.start();
  }
  int Opened() const { return opened_; }

private:
  // Stops when the watch is destroyed, so a watch covers only the scope it lives in.
  QTimer poll_;
  int opened_ = 0;
};

// Closing the way the operator would, by the window's button or the tray's item.
using CloseBy = void (*)(MainWindow&);
// Each close test runs once per entry; the tray entry calls OnTrayClose directly instead of
// clicking the menu.
const std::pair<const char*, CloseBy> kCloses[] = {
    {"the window's button", [](MainWindow& form) { form.close(); }},
    {"the tray's item", [](MainWindow& form) { form.OnTrayClose(); }},
};

TEST(ViewerWindow, OffersNeitherTheCodeNorThePortAndShowsWhatItIsHanded) {
  MainWindow form(WindowMode::kViewer);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8(texts::kViewerTitle));
  EXPECT_TRUE(form.CloseCodeLabel->isHidden());
  EXPECT_TRUE(form.CloseCodeCaption->isHidden());
  EXPECT_FALSE(form.DriverStateLabel->isHidden());
  // The page buttons' parent is hidden as a whole, so the settings page cannot be reached.
  EXPECT_TRUE(form.SettingsPageButton->parentWidget()->isHidden()) << "no way to the port controls";
  EXPECT_FALSE(form.PortGroup->isEnabled());
  EXPECT_TRUE(form.SecondServerCaption->isHidden());

  ViewedDriver driver;
  driver.presence = DriverPresence::kRunning;
  driver.pid = 812;
  driver.started = 1796922000;
  driver.station_alive = true;
  driver.link_up = false;
  // ShowViewed and AppendLog are called through the ViewerView base, as a viewer would hand the
  // window what it read.
  static_cast<ViewerView&>(form).ShowViewed(driver);
  // station_alive gives a green station indicator and link_up false gives a red server one; with
  // the link down the tray shows kDown.
  EXPECT_EQ(FramePixel(form.StationImage), kGreen);
  EXPECT_EQ(FramePixel(form.ServerImage), kRed);
  EXPECT_EQ(form.DriverStateLabel->text(), QStringLiteral("работает, процесс 812"));
  EXPECT_FALSE(form.StartTimeLabel->text().isEmpty());
  EXPECT_EQ(form.TrayIcon->toolTip(), QString::fromUtf8(texts::kViewerTitle));
  EXPECT_EQ(IconImage(form.TrayIcon->icon()), IconImage(HealthIcon(TrayHealth::kDown)));
  static_cast<ViewerView&>(form).AppendLog("10.12.2026 09:05:07 Соединение...");
  EXPECT_EQ(form.LogBox->toPlainText(), QStringLiteral("10.12.2026 09:05:07 Соединение..."));

  // Only presence changes, yet both indicators go blank, the start time empties, the tooltip gains
  // the hint on a second line and the window icon becomes kNoDriver.
  driver.presence = DriverPresence::kNotRunning;
  static_cast<ViewerView&>(form).ShowViewed(driver);
  EXPECT_EQ(FramePixel(form.StationImage), std::nullopt);
  EXPECT_EQ(FramePixel(form.ServerImage), std::nullopt);
  EXPECT_EQ(form.DriverStateLabel->text(), QString::fromUtf8(texts::kDriverNotRunning));
  EXPECT_TRUE(form.StartTimeLabel->text().isEmpty());
  EXPECT_EQ(form.TrayIcon->toolTip(), QString::fromUtf8(texts::kViewerTitle) + QStringLiteral("\n") +
                                           QString::fromUtf8(texts::kDriverNotRunningHint));
  EXPECT_EQ(IconImage(form.windowIcon()), IconImage(HealthIcon(TrayHealth::kNoDriver)));
}

TEST(ViewerWindow, ClosesWithoutAskingForTheCode) {
  for (const auto& [how, close] : kCloses) {
    SCOPED_TRACE(how);
    MainWindow form(WindowMode::kViewer);
    int closed = 0;
    QObject::connect(&form, &MainWindow::Closed, [&closed] { ++closed; });
    form.show();
    // Created after show() and before the close, so only a dialog that the close opens is counted.
    CodeDialogWatch watch;
    close(form);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(form.CloseAccepted());
    EXPECT_EQ(watch.Opened(), 0);
  }
}

// ---- Beside a real driver -------------------------------------------------------------

// drvvzt in a directory of its own, between a pseudo-terminal station and
// the message-server emulator.
class BesideADriverTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The skip comes before anything is started, so an unbuilt driver leaves nothing for TearDown
    // to stop.
    if (testing::DriverProgramPath().empty()) GTEST_SKIP() << "drvvzt not built";
    // Port 0 lets the emulator take a free port, which Port() then passes to the driver's
    // configuration.
    ASSERT_TRUE(server.Start(0));
    ASSERT_TRUE(station.ok());
    testing::DriverConfig config;
    config.device = station.slave_path();
    config.server_port = server.Port();
    driver.Configure(config);
    ASSERT_TRUE(driver.Start(testing::DriverProgramPath()));
    // The status file is there once its start-up is done.
    ASSERT_TRUE(SpinUntil([&] { return std::filesystem::exists(dir.path() / "drvvzt.status"); }, 20000))
        << driver.Output();
    // Read once the driver is up, so ExpectTheDriverUntouched compares against the file the
    // running driver left.
    ini_before = dir.Read("drvvzt.ini");
  }
  void TearDown() override {
    if (driver.pid() > 0) {
      // Stops the driver within 8 s and requires a normal exit with status 0, showing that
      // whatever the test did left it able to end cleanly.
      const std::optional<int> status = driver.Stop(8000);
      EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << driver.Output();
    }
    WindowTest::TearDown();
  }
  // The driver ran on undisturbed: its configuration as it was, one connection.
  void ExpectTheDriverUntouched() {
    EXPECT_TRUE(driver.Running()) << driver.Output();
    EXPECT_EQ(dir.Read("drvvzt.ini"), ini_before);
    // A single connection means the driver kept its first link and no second one was opened beside
    // it.
    EXPECT_EQ(server.Connections().size(), 1u);
  }

  tools::MessageServerEmulator server;
  testing::PtyPair station;
  // dir belongs to the WindowTest base, which is built before this member, so its path is ready
  // here.
  DriverProcess driver{dir.path().string()};
  std::string ini_before;
};

TEST_F(BesideADriverTest, AViewerFollowsTheDriversStateAndLogAndLeavesItRunning) {
  for (const auto& [how, close] : kCloses) {
    SCOPED_TRACE(how);
    WindowViewer viewer(dir.path().string());
    MainWindow& form = viewer.Window();
    viewer.Start();
    form.show();
    // The expected state text is built from the real child's pid, so the viewer must have read the
    // pid from the running driver.
    const QString running = QString::fromStdString(texts::DriverRunning(driver.pid()));
    ASSERT_TRUE(SpinUntil([&] { return form.DriverStateLabel->text() == running; }, 20000))
        << form.DriverStateLabel->text().toStdString();
    EXPECT_FALSE(form.StartTimeLabel->text().isEmpty());
    const std::string_view connected_text = texts::LinkLogText(LinkLogLine::kConnected);
    // The string_view carries an explicit length because it need not end in a null byte.
    const QString connected = QString::fromUtf8(connected_text.data(), static_cast<qsizetype>(connected_text.size()));
    ASSERT_TRUE(SpinUntil([&] { return form.LogBox->toPlainText().contains(connected); }, 20000))
        << form.LogBox->toPlainText().toStdString();
    // Waited on separately because the link can come up after the state and the log first appear.
    EXPECT_TRUE(SpinUntil([&] { return FramePixel(form.ServerImage) == kGreen; }, 20000)) << "the link is up";
    EXPECT_EQ(FramePixel(form.StationImage), kGreen);

    CodeDialogWatch watch;
    int closed = 0;
    QObject::connect(&form, &MainWindow::Closed, [&closed] { ++closed; });
    close(form);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(watch.Opened(), 0);
    ExpectTheDriverUntouched();
  }
}

TEST_F(BesideADriverTest, AViewerShowsTheServerGoingAwayAsTheDriverLogsIt) {
  WindowViewer viewer(dir.path().string());
  MainWindow& form = viewer.Window();
  viewer.Start();
  // The log's line count is taken only after the link shows green, so the growth checked below
  // comes from the loss.
  ASSERT_TRUE(SpinUntil([&] { return FramePixel(form.ServerImage) == kGreen; }, 20000)) << driver.Output();
  const int lines_before = form.LogBox->document()->blockCount();
  // Stopping the emulator drops the driver's link; the viewer sees it only through what the driver
  // writes.
  server.Stop();
  EXPECT_TRUE(SpinUntil([&] { return FramePixel(form.ServerImage) == kRed; }, 20000)) << driver.Output();
  EXPECT_TRUE(SpinUntil([&] { return form.LogBox->document()->blockCount() > lines_before; }, 20000))
      << form.LogBox->toPlainText().toStdString();
  EXPECT_EQ(IconImage(form.TrayIcon->icon()), IconImage(HealthIcon(TrayHealth::kDown)));
}

// ---- The program -------------------------------------------------------------------------

struct SecondProgramCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> environment;  // an empty value removes the name
  bool viewer;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const SecondProgramCase& c, std::ostream* os) { *os << c.name; }

class SecondWindowProgramTest : public BesideADriverTest,
                                public ::testing::WithParamInterface<SecondProgramCase> {};

TEST_P(SecondWindowProgramTest, OpensAViewerOnlyWhereAnOperatorCanSeeIt) {
  const SecondProgramCase& c = GetParam();
  if (testing::WindowProgramPath().empty()) GTEST_SKIP() << "drvvzt-window not built";
  DriverProcess second(dir.path().string());
  // Applied to the child's environment only; this test process keeps its own.
  for (const auto& [name, value] : c.environment) second.SetEnvironment(name, value);
  ASSERT_TRUE(second.Start(testing::WindowProgramPath()));
  if (c.viewer) {
    ASSERT_TRUE(second.WaitOutput("viewing the driver", 20000)) << second.Output();
    EXPECT_TRUE(second.Running()) << second.Output();
    const std::optional<int> status = second.Stop(8000);  // SIGTERM, as a logout would
    ASSERT_TRUE(status && WIFEXITED(*status)) << second.Output();
    EXPECT_EQ(WEXITSTATUS(*status), kExitViewerClosed);
  } else {
    // In the refusing cases the program has to end by itself, before any stop is sent.
    ASSERT_TRUE(SpinUntil([&] { return !second.Running(); }, 20000)) << second.Output();
    // The process has already ended, so this only collects its exit status.
    const std::optional<int> status = second.Stop(1000);
    ASSERT_TRUE(status && WIFEXITED(*status)) << second.Output();
    EXPECT_EQ(WEXITSTATUS(*status), kExitAlreadyRunning);
    EXPECT_NE(second.Output().find(texts::kAlreadyRunning), std::string::npos) << second.Output();
    // A refused start must not have opened a viewer even briefly.
    EXPECT_EQ(second.Output().find("viewing the driver"), std::string::npos) << second.Output();
  }
  // In both branches the running driver keeps its configuration and its single connection.
  ExpectTheDriverUntouched();
}

// The display case inherits the environment; the second case empties the platform and display
// variables; the third sets NOTIFY_SOCKET, and both of those must refuse; the last argument names
// each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Programs, SecondWindowProgramTest,
    ::testing::Values(SecondProgramCase{"WithADisplay", {}, true},
                      SecondProgramCase{"WithoutADisplay",
                                        {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                                        false},
                      SecondProgramCase{"StartedByAServiceManager", {{"NOTIFY_SOCKET", "/nonexistent/notify"}}, false}),
    [](const ::testing::TestParamInfo<SecondProgramCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvvzt

// Supplies main, which picks the offscreen platform when none is set and creates the QApplication
// before the tests run.
DRVVZT_QT_TEST_MAIN
