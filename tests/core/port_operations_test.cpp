// The port operations on a station in memory: what the server hears of the
// port's state after each change, what the operator's log and the view get,
// the start-up retry, and code 19 when the state cannot be queued.
#include "core/port_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/driver_settings.h"
#include "platform/error_log.h"
#include "platform/ini_file.h"
#include "platform/serial_port_names.h"
#include "station/serial_port.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_poll_timer.h"
#include "tests/support/scripted_station.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

class ViewLog final : public DriverView {
public:
  void DrawStation(bool, std::int32_t) override {}
  void DrawServer(bool, std::int32_t) override {}
  void AppendLog(const std::string&) override {}
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
  void DismissMessage() override { events.push_back("dismiss"); }
  bool AskCloseCode(const std::string& code) override { return code == answer; }
  void ShowHealth(bool, std::optional<bool>, bool) override {}
  std::string ChosenPort() override { return chosen; }
  void ShowPortRunning(bool running) override { events.push_back(running ? "running" : "stopped"); }

  std::vector<std::string> events;
  std::string chosen = "COM5";
  std::string answer;  // the code the operator types
};

class PortOperationsTest : public ::testing::Test {
protected:
  PortOperationsTest() {
    dir.Write("drvvzt.ini", "[main]\nComPort=COM5\n");
    disk.PutDurable(dir.File("drvvzt.ini"), "");
  }

  // Port operations on COM5 of the fake station; the port-state messages
  // and the log lines are recorded.
  std::unique_ptr<PortOperations> Make(const std::string& configured = "COM5") {
    PortHooks hooks;
    hooks.log = [this](const std::string& text) { log.push_back(text); };
    hooks.send_port_state = [this](const std::string& port, bool open) {
      states.push_back(port + (open ? " open" : " closed"));
      return queue_works;
    };
    hooks.changed = [this] { ++changes; };
    auto ops = std::make_unique<PortOperations>(
        view, serial, tick, PortPlace{dir.path().generic_string(), &disk, KernelTtyTables{"/nonexistent", "/nonexistent"}, "/fake/dev"},
        std::move(hooks));
    ops->SetCloseCode("12345");
    ops->SetComPort(configured);
    return ops;
  }
  std::string ErrorTxt() const { return disk.Content(dir.File("error.txt")).value_or(""); }

  testing::TempDir dir;  // drvvzt.ini
  testing::CrashFileSystem disk;  // error.txt
  testing::FakeTickClock tick{100000};
  testing::ScriptedStation station;
  ManualPollTimer timer;
  SerialPort serial{timer, tick, nullptr, station.NewLine()};
  ViewLog view;
  std::vector<std::string> states;
  std::vector<std::string> log;
  int changes = 0;
  bool queue_works = true;
};

TEST_F(PortOperationsTest, TheConfiguredPortOpensOnTheBuiltInDeviceWithoutAPortStateMessage) {
  auto ops = Make();
  ops->OpenConfiguredPort();
  EXPECT_TRUE(ops->Running());
  EXPECT_TRUE(ops->PortOpen());
  EXPECT_EQ(station.OpenedPath(), DefaultComDevice(5, "/fake/dev")) << "the device directory given, not the machine's";
  EXPECT_TRUE(states.empty()) << "the link reports the port when it registers";
  EXPECT_EQ(ops->UntilRetry(), PortOperations::kNoRetry);
}

TEST_F(PortOperationsTest, AConfiguredPortThatWillNotOpenIsTriedEveryFiveSecondsUntilItDoes) {
  station.Unplug();
  auto ops = Make();
  ops->OpenConfiguredPort();
  EXPECT_FALSE(ops->Running());
  EXPECT_EQ(ops->TakeStartUpMessage(), "Порт уже занят. Смените его.");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("Порт COM5 не открыт: ")) << log[0];
  EXPECT_EQ(ops->UntilRetry(), kStartUpRetry);

  station.PlugIn();
  tick.Advance(kStartUpRetry - TickSpan(1));
  ops->RetryIfDue();
  EXPECT_FALSE(ops->Running());
  EXPECT_EQ(ops->UntilRetry(), TickSpan(1));
  tick.Advance(1);
  ops->RetryIfDue();
  EXPECT_TRUE(ops->Running());
  EXPECT_FALSE(ops->StartUpRetryActive());
  EXPECT_EQ(states, std::vector<std::string>{"COM5 open"});
  EXPECT_EQ(log.back(), "Порт COM5 открыт.");
  const std::vector<std::string> expected = {"stopped", "running", "dismiss"};
  EXPECT_EQ(view.events, expected);
  EXPECT_EQ(ops->TakeStartUpMessage(), "") << "nothing left for the operator";
}

// The server hears the port's state after every operation, a refused stop
// and a failed start included.
TEST_F(PortOperationsTest, EveryOperationTellsTheServerThePortsState) {
  auto ops = Make();
  ops->OpenConfiguredPort();
  ops->StartOrStop();  // the wrong code
  view.answer = "12345";
  ops->StartOrStop();
  EXPECT_FALSE(ops->Running());
  EXPECT_EQ(ops->ChoosePort("COM7"), PortChoice::kChosen);
  EXPECT_EQ(ReadIniString(dir.File("drvvzt.ini"), "main", "ComPort", ""), "COM7");
  station.RefuseOpens(ErrorKind::kBusy);
  view.chosen = "COM7";
  ops->StartOrStop();  // will not open: scanned again, the choice stored again
  station.RefuseOpens(ErrorKind::kNone);
  ops->StartOrStop();
  EXPECT_TRUE(ops->Running());
  const std::vector<std::string> expected = {"COM5 open",   "COM5 closed", "COM7 closed",
                                             "COM7 closed", "COM7 closed", "COM7 open"};
  EXPECT_EQ(states, expected);
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(ErrorTxt(), "");
}

TEST_F(PortOperationsTest, AStateThatCannotBeQueuedIsCode19) {
  auto ops = Make();
  ops->OpenConfiguredPort();
  queue_works = false;
  ops->StartOrStop();
  EXPECT_EQ(ErrorTxt(), ErrorLogLine(kErrorPortWrite));
}

// A device pulled out under a running port: the log, the server and the
// tick hear of it, and again when it is back.
TEST_F(PortOperationsTest, ALostAndRestoredLineIsToldToTheLogAndTheServer) {
  auto ops = Make();
  ops->OpenConfiguredPort();
  station.Unplug();
  timer.Fire();  // the poll finds the line hung up
  EXPECT_FALSE(ops->PortOpen());
  EXPECT_TRUE(ops->Running()) << "the port stays started, waiting for its device";
  station.PlugIn();
  tick.Advance(SerialPort::kReopenInterval);
  ASSERT_TRUE(timer.FireWake());
  EXPECT_TRUE(ops->PortOpen());
  const std::vector<std::string> expected_log = {"Связь с портом COM5 потеряна.", "Связь с портом COM5 восстановлена."};
  EXPECT_EQ(log, expected_log);
  const std::vector<std::string> expected_states = {"COM5 closed", "COM5 open"};
  EXPECT_EQ(states, expected_states);
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace drvvzt
