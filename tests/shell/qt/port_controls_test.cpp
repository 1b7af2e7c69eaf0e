// The port controls on the settings page: which ports the scan lists, what a
// choice stores, start and stop with their dialogs, and the port-state
// messages each of them sends to the message server.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "core/operator_texts.h"
#include "platform/error_log.h"
#include "platform/ini_file.h"
#include "server/server_link.h"
#include "server/wire_format.h"
#include "shell/qt/close_code_dialog.h"
#include "shell/qt/main_window.h"
#include "platform/stop_signals.h"
#include "platform/poll_timer.h"
#include "station/serial_port.h"
#include "tests/shell/qt/modal_driver.h"
#include "tests/shell/qt/qt_test_main.h"
#include "tests/shell/qt/window_fixture.h"
#include "tests/support/port_bench.h"
#include "tests/support/pty_pair.h"
#include "tools/lib/message_server_emulator.h"
#include "tests/support/manual_poll_timer.h"

namespace drvvzt {
namespace {

using namespace std::chrono_literals;
using testing::AnswerNextModal;
using testing::MessageBoxCatcher;
using testing::PortBench;
using testing::PtyPair;
using testing::StartedWindow;
using testing::TypeText;
using testing::WindowTest;

// Message box texts this file expects: one when the start button fails to open a port, one when a
// stop is refused.
const QString kBusyAtStart = QStringLiteral("Порт уже занят!");
const QString kRefused = QStringLiteral("Неправильный пароль. В доступе отказано");

// Collects every item text in index order, so a scan's result can be compared with one vector.
std::vector<QString> Items(const QComboBox& box) {
  std::vector<QString> items;
  for (int i = 0; i < box.count(); ++i) items.push_back(box.itemText(i));
  return items;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a
// configuration snapshot or error.txt can be compared directly.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Scan and choice -----------------------------------------------------------

struct ScanCase {
  const char* name;
  std::set<int> lines;  // ports whose device is a line; every other one has none
  std::set<int> held;   // lines another program holds
  // The names the scan must list, in ascending port number.
  std::vector<QString> listed;
};

TEST_F(WindowTest, ScanListsTheSerialLinesAndAChoiceWhileStoppedIsStored) {
  const ScanCase cases[] = {
      {"two free", {3, 7}, {}, {"COM3", "COM7"}},
      {"first and last", {1, 32}, {}, {"COM1", "COM32"}},
      // The scan does not open a line to find out; the start says it is busy.
      {"one held by another program", {3, 7}, {3}, {"COM3", "COM7"}},
      {"none free", {}, {}, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The bench is built from the case's line numbers. Section() is the port map handed to Start,
    // and Path(n) is the device path used for COMn.
    PortBench bench(c.lines);
    ASSERT_TRUE(bench.ok());
    ManualPollTimer other_timer;
    std::vector<std::unique_ptr<SerialPort>> holders;
    // Each held line is opened by a separate SerialPort before the window starts; the scan must
    // still list it.
    for (int number : c.held) {
      holders.push_back(std::make_unique<SerialPort>(other_timer));
      holders.back()->SetPortName(bench.Path(number));
      ASSERT_TRUE(holders.back()->Connect());
    }
    // No ComPort key, so the window starts on COM255 and stays stopped, which leaves the rescan
    // button enabled.
    auto form = Start("", bench.Section());
    EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", "none"), "none") << "the start-up scan stored a choice";
    EXPECT_EQ(Items(*form->PortList), c.listed);
    ASSERT_TRUE(form->RescanButton->isEnabled());  // COM255: stopped

    // A rescan while stopped selects the first listed port and stores it. If nothing is found, the
    // shown text stays COM255 with no current index (-1), and COM255 is what gets stored.
    form->RescanButton->click();
    EXPECT_EQ(Items(*form->PortList), c.listed);
    const QString shown = c.listed.empty() ? QStringLiteral("COM255") : c.listed.front();
    EXPECT_EQ(form->PortList->currentText(), shown);
    EXPECT_EQ(form->PortList->currentIndex(), c.listed.empty() ? -1 : 0);
    EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", ""), shown.toStdString());
    EXPECT_EQ(form->ComPort(), shown.toStdString());
    EXPECT_FALSE(form->Serial().Connected());
    if (!c.listed.empty()) {
      // The digits after "COM" give the port number (COM3 gives 3), which picks the bench path
      // that the first item's tooltip must contain. The combo box's own tooltip mirrors that
      // item's.
      const int first = std::stoi(c.listed.front().mid(3).toStdString());
      const QString tip = form->PortList->itemData(0, Qt::ToolTipRole).toString();
      EXPECT_TRUE(tip.contains(QString::fromStdString(bench.Path(first)))) << tip.toStdString();
      EXPECT_EQ(form->PortList->toolTip(), tip);
    }
  }
}

TEST_F(WindowTest, ARescanThatFindsNothingKeepsTheShownName) {
  PtyPair adapter;
  ASSERT_TRUE(adapter.ok());
  // A link file in the test directory stands for the adapter's stable device name, and the port
  // map points COM3 at it.
  const std::string by_id = dir.File("usb-station-if00-port0");
  ASSERT_TRUE(adapter.LinkAt(by_id));
  auto form = Start("", testing::PortMapSection({{3, by_id}}));
  form->RescanButton->click();
  ASSERT_EQ(form->PortList->currentText(), QStringLiteral("COM3"));
  std::filesystem::remove(by_id);  // the adapter is unplugged
  form->RescanButton->click();
  // Once the link is gone the list is empty, but the shown text and the stored choice both stay
  // COM3 rather than falling back to COM255.
  EXPECT_EQ(form->PortList->count(), 0);
  EXPECT_EQ(form->PortList->currentText(), QStringLiteral("COM3"));
  EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", ""), "COM3");
}

TEST_F(WindowTest, AChoiceWhileRunningIsIgnoredAndALaterChoiceSurvivesARestart) {
  PortBench bench({3, 7});
  ASSERT_TRUE(bench.ok());
  auto form = Start("ComPort=COM3", bench.Section());
  ASSERT_TRUE(form->Serial().Connected());
  const std::string before = FileText(dir.path() / "drvvzt.ini");
  // The choice handler is called directly while the port runs. The file must stay byte for byte
  // the same, and ComPort must stay COM3.
  form->PortList->setEditText(QStringLiteral("COM7"));
  form->OnPortChosen();
  EXPECT_EQ(FileText(dir.path() / "drvvzt.ini"), before);
  EXPECT_EQ(form->ComPort(), "COM3");

  // Stopping asks for the close code. This answer types the right one, so the port stops and the
  // list unlocks for the new choice.
  AnswerNextModal<CloseCodeDialog>([&](CloseCodeDialog* dialog) {
    TypeText(dialog->Entry(), form->CloseCode());
    dialog->OkButton()->click();
  });
  form->StartStopButton->click();
  ASSERT_EQ(form->StartStopButton->text(), QString::fromUtf8(texts::kStart));
  EXPECT_FALSE(form->Serial().Connected());
  ASSERT_TRUE(form->PortList->isEnabled());
  // The rescan lists COM3 and COM7, so index 1 is COM7, which activated(1) stores.
  form->RescanButton->click();
  form->PortList->setCurrentIndex(1);
  emit form->PortList->activated(1);  // the operator picks COM7
  EXPECT_EQ(form->ComPort(), "COM7");
  // The first window is destroyed before StartAgain, so the second start reads the stored COM7 and
  // opens its device.
  form.reset();

  auto restarted = StartAgain();
  EXPECT_EQ(restarted->PortList->currentText(), QStringLiteral("COM7"));
  EXPECT_EQ(restarted->StartStopButton->text(), QString::fromUtf8(texts::kStop));
  EXPECT_EQ(restarted->Serial().DevicePath(), bench.Path(7));
}

TEST_F(WindowTest, StartingAChosenPortOpensItWithoutStoringIt) {
  PortBench bench({3, 7});
  ASSERT_TRUE(bench.ok());
  auto form = Start("", bench.Section());
  form->PortList->setEditText(QStringLiteral("COM7"));  // typed, not chosen
  MessageBoxCatcher catcher;
  form->StartStopButton->click();
  // The start opens the typed name's device with no message box and locks the controls. ComPort
  // and the file stay untouched, so starting alone never stores a choice.
  EXPECT_TRUE(catcher.Texts().empty());
  EXPECT_TRUE(form->Serial().Connected());
  EXPECT_EQ(form->Serial().DevicePath(), bench.Path(7));
  EXPECT_EQ(form->StartStopButton->text(), QString::fromUtf8(texts::kStop));
  EXPECT_FALSE(form->RescanButton->isEnabled());
  EXPECT_FALSE(form->PortList->isEnabled());
  EXPECT_EQ(form->ComPort(), "COM255");
  EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", "none"), "none");
}

TEST_F(WindowTest, AnUnwritableConfigurationLogsCode19AndChangesNothing) {
  PortBench bench({3});
  ASSERT_TRUE(bench.ok());
  auto form = Start("", bench.Section());
  ASSERT_TRUE(form->PortList->isEnabled());
  // A directory in the file's place: the write can neither replace nor create it.
  std::filesystem::remove(dir.path() / "drvvzt.ini");
  std::filesystem::create_directory(dir.path() / "drvvzt.ini");
  MessageBoxCatcher catcher;
  form->PortList->setEditText(QStringLiteral("COM3"));
  form->OnPortChosen();
  // The failure leaves exactly the kErrorPortWrite line in error.txt. The choice in memory stays
  // COM255, and no message box opens.
  EXPECT_EQ(FileText(dir.path() / "error.txt"), ErrorLogLine(kErrorPortWrite));
  EXPECT_EQ(form->ComPort(), "COM255");
  EXPECT_TRUE(catcher.Texts().empty());
}

// A stop signal while the stop or start dialogs wait ends the driver; the
// refusal message must not then hold the closing window open.
TEST_F(WindowTest, AStopSignalDuringTheStopDialogClosesWithoutTheRefusal) {
  // Handlers are installed and any earlier signal is cleared before the window starts. The signal
  // is cleared again at the end, so tests that run later do not see this SIGTERM.
  InstallStopSignals();
  ClearStopSignal();
  PortBench bench({3});
  ASSERT_TRUE(bench.ok());
  auto form = Start("ComPort=COM3", bench.Section());
  ASSERT_TRUE(form->Serial().Connected());
  AnswerNextModal<CloseCodeDialog>([](CloseCodeDialog*) { std::raise(SIGTERM); });  // the operator never answers
  MessageBoxCatcher catcher;
  form->StartStopButton->click();
  // The window ends as accepted and the port is closed, with no refusal box recorded.
  EXPECT_TRUE(form->CloseAccepted());
  EXPECT_FALSE(form->Serial().Connected());
  EXPECT_TRUE(catcher.Texts().empty());
  ClearStopSignal();
}

// ---- Port-state messages ----------------------------------------------------------

struct PortState {
  // One decoded port-state message. Equality by value lets a marker be found again in the received
  // list.
  std::string name;
  bool open = false;
  bool operator==(const PortState&) const = default;
};

using States = std::vector<PortState>;

// Lets gtest print states in failure output as the name followed by open or closed.
std::ostream& operator<<(std::ostream& out, const PortState& s) {
  return out << s.name << (s.open ? " open" : " closed");
}

PortState DecodePortState(const Bytes& body) {
  // A body of the wrong size, or with a length byte above kPortNameMax, decodes to a sentinel
  // name. A malformed message therefore shows up as a mismatch and is never read past the name
  // field.
  if (body.size() != kPortStateSize || body[kPsNameLength] > kPortNameMax) return {"<bad body>", false};
  // The name is the kPsNameLength byte's count of bytes starting at kPsName. The port counts as
  // open only when the kPsOpen byte is exactly 1.
  return {std::string(body.begin() + kPsName, body.begin() + kPsName + body[kPsNameLength]), body[kPsOpen] == 1};
}

// A window whose link is registered on the emulator. The port-state messages a
// step sends are those the emulator receives between two markers queued
// before and after it: the queue keeps its order, so nothing is missed or
// counted twice, and no waiting for silence is needed.
class PortStateTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Port 0 lets the emulator pick a free port; StartLinked reads it back through server.Port().
    ASSERT_TRUE(server.Start(0));
    window_tick = &SystemTick();
  }

  // Returns once the link has registered.
  StartedWindow StartLinked(const std::string& keys, const std::string& more) {
    // The emulator keeps the messages of every earlier window in the same test, so the count
    // before this start marks where this window's states begin.
    start_index_ = PortStatesSoFar().size();
    auto form = Start(keys + "\nSendT8=1",
                      more + "[ServerHost]\nAddress=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\n");
    // The first new port state is the registration's report, so its arrival shows the link has
    // registered.
    EXPECT_TRUE(SpinUntil([&] { return PortStatesSoFar().size() > start_index_; })) << "no registration";
    return form;
  }

  // Every port state received since the window started, up to now.
  std::vector<PortState> StatesSinceStart(MainWindow& form) {
    // A marker sent now closes the range. The loop stops at the first state equal to it, so the
    // marker itself is never returned.
    const PortState now = Mark(form, "N");
    const std::vector<PortState> all = PortStatesSoFar();
    std::vector<PortState> sent;
    for (std::size_t i = start_index_; i < all.size() && all[i] != now; ++i) sent.push_back(all[i]);
    return sent;
  }

  // Decodes every received mtPortState message in arrival order and skips all other message types.
  std::vector<PortState> PortStatesSoFar() const {
    std::vector<PortState> states;
    for (const tools::ReceivedMessage& m : server.Messages()) {
      if (m.type == mtPortState) states.push_back(DecodePortState(m.body));
    }
    return states;
  }

  // The port-state messages that step queued.
  std::vector<PortState> StatesSentBy(MainWindow& form, const std::function<void()>& step) {
    const PortState before = Mark(form, "B");
    step();
    // A port state still waiting would give way to the next one: the mark
    // after the step waits until the link has sent what the step queued.
    EXPECT_TRUE(SpinUntil([&] { return form.Link()->QueuedCount() == 0; }));
    const PortState after = Mark(form, "A");
    const std::vector<PortState> all = PortStatesSoFar();
    std::vector<PortState> sent;
    // Only states strictly between the two markers are kept: collecting starts after the before
    // marker is seen and stops at the after marker, so neither marker is returned.
    bool inside = false;
    for (const PortState& s : all) {
      if (s == after) break;
      if (inside) sent.push_back(s);
      if (s == before) inside = true;
    }
    return sent;
  }

  tools::MessageServerEmulator server;

private:
  PortState Mark(MainWindow& form, const std::string& name) {
    // Marker names are one letter plus a counter taken modulo 1000, so "B", "A" or "N" never
    // matches a port name starting with "COM".
    const PortState mark{name + std::to_string(marks_++ % 1000), false};  // six characters at most
    EXPECT_TRUE(form.Link()->PutMessage(mtPortState, PortStateBody(mark.name, false)));
    // Waiting until the emulator has the marker means everything queued before it has also
    // arrived.
    EXPECT_TRUE(SpinUntil([&] {
      const auto states = PortStatesSoFar();
      return std::find(states.begin(), states.end(), mark) != states.end();
    }));
    return mark;
  }

  int marks_ = 0;
  std::size_t start_index_ = 0;
};

struct StartUpCase {
  const char* name;
  const char* com_port;  // nullptr: no key
  // Whether another SerialPort opens the bench line before the window starts.
  bool held;
  PortState registered;  // what the registration reports
};

// The start-up opening sends nothing itself; the registration reports the state.
TEST_F(PortStateTest, StartUpLeavesTheReportToTheRegistration) {
  const StartUpCase cases[] = {
      {"no key", nullptr, false, {"COM255", false}},
      {"free port", "COM3", false, {"COM3", true}},
      {"held port", "COM3", true, {"COM3", false}},
  };
  for (const StartUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortBench bench({3});
    ASSERT_TRUE(bench.ok());
    ManualPollTimer other_timer;
    SerialPort other(other_timer);
    if (c.held) {
      other.SetPortName(bench.Path(3));
      ASSERT_TRUE(other.Connect());
    }
    MessageBoxCatcher catcher;
    // With no key the window shows COM255, reported closed. A held COM3 is reported closed and
    // shows one message box; a free COM3 is reported open.
    auto form = StartLinked(c.com_port ? std::string("ComPort=") + c.com_port : "", bench.Section());
    // Exactly one state since the start, the registration's, so opening the port at start-up sent
    // none of its own.
    EXPECT_EQ(StatesSinceStart(*form), States{c.registered});
    EXPECT_EQ(catcher.Texts().size(), c.held ? 1u : 0u);
  }
}

TEST_F(PortStateTest, AFailedStartTellsTheServerThePortIsClosed) {
  PortBench bench({3, 7});
  ASSERT_TRUE(bench.ok());
  auto form = StartLinked("", bench.Section());
  form->PortList->setEditText(QStringLiteral("COM5"));  // no such device
  MessageBoxCatcher catcher;
  const auto sent = StatesSentBy(*form, [&] { form->StartStopButton->click(); });
  EXPECT_EQ(catcher.Texts(), std::vector<QString>{kBusyAtStart});
  // Two port states, both closed: the rescan's choice, then the button's. A
  // port state that waits for the link gives way to the next, so the server
  // may hear only the newest.
  ASSERT_FALSE(sent.empty());
  EXPECT_LE(sent.size(), 2u);
  for (const PortState& state : sent) EXPECT_EQ(state, (PortState{"COM3", false}));
  EXPECT_EQ(form->StartStopButton->text(), QString::fromUtf8(texts::kStart));
  // The stored choice is COM3, taken from the rescan, and not the typed COM5 that has no device.
  EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", ""), "COM3");
}

struct StopCase {
  const char* name;
  // Receives the dialog and the window's close code and answers the dialog.
  std::function<void(CloseCodeDialog*, const QString& code)> answer;
  std::vector<QString> messages;
  // Whether the port stays connected afterwards, which is also the open flag of the one state
  // reported.
  bool still_open;
};

TEST_F(PortStateTest, StopNeedsTheCodeAndEveryOutcomeIsReported) {
  const StopCase cases[] = {
      {"right code", [](CloseCodeDialog* d, const QString& code) { TypeText(d->Entry(), code); d->OkButton()->click(); }, {}, false},
      {"four digits", [](CloseCodeDialog* d, const QString& code) { TypeText(d->Entry(), code.left(4)); d->OkButton()->click(); },
       {kRefused}, true},
      {"cancelled", [](CloseCodeDialog* d, const QString&) { d->CancelButton()->click(); }, {kRefused}, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortBench bench({3});
    ASSERT_TRUE(bench.ok());
    // The port starts running on COM3, so the button asks for the code before it stops.
    auto form = StartLinked("ComPort=COM3", bench.Section());
    ASSERT_TRUE(form->Serial().Connected());
    const QString code = form->CloseCode();
    AnswerNextModal<CloseCodeDialog>([&](CloseCodeDialog* dialog) { c.answer(dialog, code); });
    MessageBoxCatcher catcher;
    const auto sent = StatesSentBy(*form, [&] { form->StartStopButton->click(); });
    EXPECT_EQ(catcher.Texts(), c.messages);
    // Every outcome sends exactly one state: closed after the right code, still open after a wrong
    // code or a cancel.
    EXPECT_EQ(sent, (States{{"COM3", c.still_open}}));
    EXPECT_EQ(form->Serial().Connected(), c.still_open);
    EXPECT_EQ(form->StartStopButton->text(), QString::fromUtf8(c.still_open ? texts::kStop : texts::kStart));
    EXPECT_EQ(form->RescanButton->isEnabled(), !c.still_open);
    EXPECT_EQ(form->PortList->isEnabled(), !c.still_open);
  }
}

TEST_F(PortStateTest, AChoiceWhileStoppedIsReportedWithTheNameCutToSixCharacters) {
  auto form = StartLinked("", "");
  const auto sent = StatesSentBy(*form, [&] {
    form->PortList->setEditText(QStringLiteral("COM1234"));
    form->OnPortChosen();
  });
  // COM1234 is reported as COM123, its first six characters, while the file keeps all seven.
  EXPECT_EQ(sent, (States{{"COM123", false}}));
  EXPECT_EQ(ReadIniString("drvvzt.ini", "main", "ComPort", ""), "COM1234");
}

TEST_F(PortStateTest, AStartIsReportedOpen) {
  PortBench bench({3});
  ASSERT_TRUE(bench.ok());
  auto form = StartLinked("", bench.Section());
  form->PortList->setEditText(QStringLiteral("COM3"));
  // COM3 is chosen while stopped, outside the measured step, so only the start's own report is
  // counted.
  form->OnPortChosen();
  const auto sent = StatesSentBy(*form, [&] { form->StartStopButton->click(); });
  EXPECT_EQ(sent, (States{{"COM3", true}}));
}

TEST_F(PortStateTest, AnUnwritableConfigurationSendsNothing) {
  PortBench bench({3});
  ASSERT_TRUE(bench.ok());
  auto form = StartLinked("", bench.Section());
  // A directory in place of drvvzt.ini makes the write fail. The failed choice then queues no port
  // state and only logs the error line.
  std::filesystem::remove(dir.path() / "drvvzt.ini");
  std::filesystem::create_directory(dir.path() / "drvvzt.ini");
  const auto sent = StatesSentBy(*form, [&] {
    form->PortList->setEditText(QStringLiteral("COM3"));
    form->OnPortChosen();
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(FileText(dir.path() / "error.txt"), ErrorLogLine(kErrorPortWrite));
}

}  // namespace
}  // namespace drvvzt

DRVVZT_QT_TEST_MAIN
