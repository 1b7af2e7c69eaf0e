// The driver core without a window: the order of start-up, the configured
// port tried again until it appears, the port operations with their outcomes
// and what the operator is shown, and shut-down.
#include "core/driver_core.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/error_log.h"
#include "platform/ini_file.h"
#include "platform/serial_device.h"
#include "station/serial_port.h"
#include "station/station_packet.h"
#include "tests/support/captured_reports.h"
#include "tests/support/driver_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ini_edits.h"
#include "tests/support/port_bench.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::PortBench;

// What the core showed, in order, as short lines.
class RecordingView final : public DriverView {
public:
  void DrawStation(bool, std::int32_t) override {
    if (!station_drawing.empty()) throw std::runtime_error(station_drawing);
  }
  void DrawServer(bool, std::int32_t) override {}
  void AppendLog(const std::string& line) override { events.push_back("log " + line); }
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
  void DismissMessage() override { events.push_back("dismiss"); }
  bool AskCloseCode(const std::string& code) override {
    events.push_back("ask");
    return answer(code);
  }
  void ShowHealth(bool, std::optional<bool>, bool) override {}
  void ShowStartUp(const std::string&, double, bool) override { events.push_back("start-up"); }
  void ShowPortList(const std::vector<std::string>& free_ports) override {
    std::string line = "ports";
    for (const std::string& name : free_ports) line += " " + name;
    events.push_back(line);
    if (!free_ports.empty()) chosen = free_ports.front();  // as the window's list does
  }
  void ShowConfiguredPort(const std::string& name) override { events.push_back("configured " + name); }
  std::string ChosenPort() override { return chosen; }
  void ShowPortRunning(bool running) override { events.push_back(running ? "running" : "stopped"); }

  bool Saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  bool SawLogContaining(const std::string& text) const {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) {
      return e.starts_with("log ") && e.find(text) != std::string::npos;
    });
  }

  std::vector<std::string> events;
  std::string station_drawing;  // not empty: drawing the station fails with this text
  std::string chosen;
  std::function<bool(const std::string&)> answer = [](const std::string&) { return false; };
};

std::string PortMapWithCom5At(const std::string& device) { return testing::PortMapSection({{5, device}}); }

class DriverCoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    core.reset();
    std::filesystem::current_path(previous_dir_);
  }

  // A core started on "drvvzt.ini" with the [main] keys given (the link off)
  // and the port map of bench.
  void Start(const std::string& main_keys, const std::string& port_map) {
    StartOn("[main]\nSendT8=0\n" + main_keys + "\n" + port_map);
  }
  // A core started on a "drvvzt.ini" of exactly this text.
  void StartOn(const std::string& ini_text) {
    dir.Write("drvvzt.ini", ini_text);
    core = std::make_unique<DriverCore>(view, clock, tick, serial_poll, tick_timer,
                                        [this](UiHandOff::Call call) { posted.push_back(std::move(call)); });
    core->Start();
  }
  // Runs what was posted to the owner's thread.
  void RunPosted() {
    for (auto calls = std::exchange(posted, {}); auto& call : calls) call();
  }
  std::string ConfiguredPort() { return ReadIniString(dir.File("drvvzt.ini"), "main", "ComPort", ""); }

  testing::TempDir dir;
  testing::FakeDateTimeClock clock;
  testing::FakeTickClock tick{100000};
  ManualPollTimer serial_poll;
  ManualPollTimer tick_timer;
  RecordingView view;
  std::vector<UiHandOff::Call> posted;
  std::unique_ptr<DriverCore> core;

private:
  std::filesystem::path previous_dir_;
};

TEST_F(DriverCoreTest, StartUpScansOpensTheConfiguredPortAndThenRunsTheTick) {
  PortBench bench({3, 7});
  ASSERT_TRUE(bench.ok());
  Start("ComPort=COM7", bench.Section());
  // The scan runs while the driver's own port is still closed, so the
  // configured port is listed too; its opening leaves the running look as it is.
  const std::vector<std::string> expected = {"ports COM3 COM7", "configured COM7", "start-up"};
  EXPECT_EQ(view.events, expected);
  EXPECT_TRUE(core->PortRunning());
  EXPECT_TRUE(core->SerialPort().Connected());
  EXPECT_EQ(core->ComPort(), "COM7");
  EXPECT_TRUE(tick_timer.Running());
  EXPECT_EQ(tick_timer.WakeDelay(), kDriverTickMs);
  const int code = std::stoi(core->CloseCode());
  EXPECT_GE(code, 10000);
  EXPECT_LE(code, 99998);
  // Nothing for the operator: the port opened.
  core->ShowStartUpMessage();
  EXPECT_FALSE(view.Saw("message Порт уже занят. Смените его."));
}

TEST_F(DriverCoreTest, ConfiguredPortThatWillNotOpenIsTakenWhenItAppears) {
  const std::string late_device = dir.File("late-tty");
  Start("ComPort=COM5", PortMapWithCom5At(late_device));
  EXPECT_FALSE(core->PortRunning());
  EXPECT_TRUE(view.Saw("stopped"));
  EXPECT_TRUE(core->StartUpRetryActive());
  core->ShowStartUpMessage();
  EXPECT_TRUE(view.Saw("message Порт уже занят. Смените его."));
  RunPosted();
  EXPECT_TRUE(view.SawLogContaining("Порт COM5 не открыт"));

  testing::PtyPair adapter;
  ASSERT_TRUE(adapter.ok());
  ASSERT_TRUE(adapter.LinkAt(late_device));
  tick.Advance(kStartUpRetryMs - 1);
  core->Tick();
  EXPECT_FALSE(core->PortRunning());  // tried every 5 s, not at every tick
  EXPECT_EQ(core->NextTickDelayMs(), 1u) << "an idle tick wakes for the retry";
  tick.Advance(1);
  core->Tick();
  EXPECT_TRUE(core->PortRunning());
  EXPECT_TRUE(core->SerialPort().Connected());
  EXPECT_TRUE(view.Saw("running"));
  EXPECT_TRUE(view.Saw("dismiss"));
  EXPECT_FALSE(core->StartUpRetryActive());
  RunPosted();
  EXPECT_TRUE(view.SawLogContaining("Порт COM5 открыт."));
}

// The journal keeps up with a configured port that stays away: a retry that
// fails for a new reason says so once, a repeat says nothing.
TEST_F(DriverCoreTest, AStartUpRetryThatFailsForANewReasonSaysSo) {
  std::vector<std::string> lines;
  SetDiagnosticSink([&](Severity severity, const std::string& text) {
    if (severity == Severity::kError) lines.push_back(text);
  });
  const std::string device = dir.File("late-tty");
  Start("ComPort=COM5", PortMapWithCom5At(device));
  ASSERT_EQ(lines.size(), 1u);
  tick.Advance(kStartUpRetryMs);
  core->Tick();
  EXPECT_EQ(lines.size(), 1u) << "the same cause again";
  dir.Write("late-tty", "");  // there now, but no serial line
  tick.Advance(kStartUpRetryMs);
  core->Tick();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("station port COM5 still cannot be opened: ")) << lines[1];
  EXPECT_NE(lines[1].find(device), std::string::npos) << lines[1];
  tick.Advance(kStartUpRetryMs);
  core->Tick();
  EXPECT_EQ(lines.size(), 2u);
  SetDiagnosticSink({});
}

// A monitor asking as soon as start-up is done finds this run's status.
TEST_F(DriverCoreTest, TheStatusFileIsWrittenBeforeStartUpReturns) {
  dir.Write("drvvzt.status", "pid=1\n");  // the last run's
  Start("", "");
  const std::string status = dir.Read("drvvzt.status");
  EXPECT_NE(status.find("pid=" + std::to_string(::getpid())), std::string::npos) << status;
  EXPECT_NE(status.find("\nstation.alive=1\n"), std::string::npos) << "a driver just started counts its station alive";
}

TEST_F(DriverCoreTest, AnOperatorsPortActionEndsTheStartUpRetries) {
  const std::vector<std::function<void(DriverCore&)>> actions = {
      [](DriverCore& c) { c.Rescan(); },
      [](DriverCore& c) { c.ChoosePort("COM5"); },
      [](DriverCore& c) { c.StartOrStop(); },
  };
  for (std::size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string late_device = dir.File("late-tty" + std::to_string(i));
    Start("ComPort=COM5", PortMapWithCom5At(late_device));
    view.chosen = "COM9";  // not there: a start attempt fails
    actions[i](*core);
    EXPECT_FALSE(core->StartUpRetryActive());
    testing::PtyPair adapter;
    ASSERT_TRUE(adapter.LinkAt(late_device));
    tick.Advance(kStartUpRetryMs);
    core->Tick();
    EXPECT_FALSE(core->SerialPort().Connected()) << "the operator's choice was overridden";
    core.reset();
  }
}

// The operator sees "port busy" whatever the cause; standard error (the
// journal) must tell the causes apart, with the call, the device and errno.
TEST_F(DriverCoreTest, StandardErrorTellsWhyTheConfiguredPortWouldNotOpen) {
  testing::PtyPair free_tty;
  testing::PtyPair held_tty;
  ASSERT_TRUE(free_tty.ok() && held_tty.ok());
  ManualPollTimer holder_timer;
  TSerialPort holder(holder_timer);
  holder.SetPortName(held_tty.slave_path());
  ASSERT_TRUE(holder.Connect());
  struct Case {
    const char* what;
    std::string device;
    int injected_open_error;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"no permission", free_tty.slave_path(), EACCES, {"Permission denied", "open", free_tty.slave_path()}},
      {"refused by a device policy", free_tty.slave_path(), EPERM,
       {"device policy", "Operation not permitted", free_tty.slave_path()}},
      {"no device", dir.File("no-such-tty"), 0, {"No such file or directory", dir.File("no-such-tty")}},
      {"held by another program", held_tty.slave_path(), 0, {held_tty.slave_path()}},
  };
  std::vector<std::string> lines;
  SetDiagnosticSink([&](Severity severity, const std::string& text) {
    if (severity == Severity::kError) lines.push_back(text);
  });
  std::set<std::string> distinct;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    // Armed once: the port scan at start-up opens no device, so the failure
    // is the configured port's.
    if (c.injected_open_error != 0) serial_faults::Fail("open", c.injected_open_error);
    Start("ComPort=COM5", PortMapWithCom5At(c.device));
    serial_faults::Clear();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("station port COM5 cannot be opened: ")) << lines[0];
    for (const std::string& part : c.said) EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    distinct.insert(lines[0].substr(0, lines[0].find(" (")));
    core.reset();
  }
  SetDiagnosticSink({});
  EXPECT_EQ(distinct.size(), std::size(cases)) << "each cause has a text of its own";
}

// Windows Notepad puts a byte-order mark in front of [main]; the configured
// port is still the one opened.
TEST_F(DriverCoreTest, ConfigurationSavedWithAByteOrderMarkOpensItsPort) {
  PortBench bench({7});
  ASSERT_TRUE(bench.ok());
  StartOn("\xEF\xBB\xBF[main]\r\nSendT8=0\r\nComPort=COM7\r\n" + bench.Section());
  EXPECT_EQ(core->ComPort(), "COM7");
  EXPECT_TRUE(core->SerialPort().Connected());
}

// A drvvzt.ini that turns unusable under a running driver keeps its values
// in force, and says so on standard error and in drvvzt.status until it is
// usable again.
TEST_F(DriverCoreTest, UnusableConfigurationShowsInTheStatusFileUntilItIsUsableAgain) {
  PortBench bench({});
  Start("FirstNumber=7", bench.Section());
  testing::CapturedReports reports;
  const std::string ini = dir.File("drvvzt.ini");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // The file is looked at no more than every 100 ms: ticks until it is.
  const auto tick_until = [&](const std::string& status_line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      core->Tick();
      if (dir.Read("drvvzt.status").find("\n" + status_line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const std::string saved = dir.Read("drvvzt.ini");
  std::filesystem::rename(ini, ini + ".saved");
  std::filesystem::create_directory(ini);
  std::filesystem::last_write_time(ini, old);
  const std::string cause = "read " + ini + ": Is a directory";
  ASSERT_TRUE(tick_until("config.error=" + cause)) << dir.Read("drvvzt.status");
  EXPECT_EQ(reports.Containing("configuration file cannot be used: " + cause +
                               "; the values read before it stay in use").size(), 1u);
  EXPECT_EQ(core->Settings().FirstNumber, 7);

  std::filesystem::remove(ini);
  std::filesystem::rename(ini + ".saved", ini);
  std::filesystem::last_write_time(ini, old - std::chrono::hours(1));
  ASSERT_TRUE(tick_until("config.error=")) << dir.Read("drvvzt.status");
  EXPECT_EQ(reports.Containing("configuration file usable again: " + ini).size(), 1u);
  EXPECT_EQ(dir.Read("drvvzt.ini"), saved);
}

TEST_F(DriverCoreTest, StopNeedsTheCloseCodeAndAChoiceCountsOnlyWhileStopped) {
  PortBench bench({3, 7});
  Start("ComPort=COM3", bench.Section());
  EXPECT_EQ(core->ChoosePort("COM7"), PortChoice::kIgnoredWhileRunning);
  EXPECT_EQ(ConfiguredPort(), "COM3");

  EXPECT_EQ(core->StopPort(), PortStop::kRefused);
  EXPECT_TRUE(view.Saw("message Неправильный пароль. В доступе отказано"));
  EXPECT_TRUE(core->SerialPort().Connected());  // the station is served while the operator is asked

  view.answer = [this](const std::string& code) { return code == core->CloseCode(); };
  EXPECT_EQ(core->StopPort(), PortStop::kStopped);
  EXPECT_FALSE(core->SerialPort().Connected());
  EXPECT_FALSE(core->PortRunning());

  EXPECT_EQ(core->ChoosePort("COM7"), PortChoice::kChosen);
  EXPECT_EQ(ConfiguredPort(), "COM7");
  EXPECT_EQ(core->ComPort(), "COM7");
}

TEST_F(DriverCoreTest, StartThatCannotOpenTellsTheOperatorAndScansAgain) {
  PortBench bench({3});
  Start("ComPort=COM255", bench.Section());
  ASSERT_FALSE(core->PortRunning());
  view.events.clear();
  view.chosen = "COM9";
  core->StartOrStop();
  const std::vector<std::string> expected = {"message Порт уже занят!", "ports COM3"};
  EXPECT_EQ(view.events, expected);
  EXPECT_FALSE(core->PortRunning());
  EXPECT_EQ(ConfiguredPort(), "COM3");  // the scan's first free port is the choice now

  EXPECT_EQ(core->StartPort("COM3"), PortStart::kStarted);
  EXPECT_TRUE(core->PortRunning());
  EXPECT_TRUE(core->SerialPort().Connected());
}

// A UPS monitor or a modem on a serial line of its own, opened without an
// exclusive lock: an open by the scan would succeed and share its line. The
// scan lists the port but leaves its speed, its mode and its waiting bytes
// alone. (A pseudo-terminal keeps no frame of its own: it is always 8N1.)
TEST_F(DriverCoreTest, TheScanLeavesTheLinesOfOtherProgramsAlone) {
  PortBench bench({3});
  ASSERT_TRUE(bench.ok());
  const int other = ::open(bench.Path(3).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(other, &settings), 0);
  settings.c_lflag |= ICANON | ECHO;  // a line-by-line dialogue, not raw
  ASSERT_EQ(cfsetspeed(&settings, B1200), 0);
  ASSERT_EQ(::tcsetattr(other, TCSANOW, &settings), 0);
  ASSERT_TRUE(bench.Pty(3).WriteMaster("UPS status\n"));
  ASSERT_TRUE(bench.Pty(3).WaitSlaveQueued(11, 2000));

  Start("ComPort=COM255", bench.Section());
  core->Rescan();
  EXPECT_TRUE(view.Saw("ports COM3")) << "a port in use is listed; starting it says it is busy";

  termios after{};
  ASSERT_EQ(::tcgetattr(other, &after), 0);
  EXPECT_EQ(cfgetispeed(&after), B1200);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(bench.Pty(3).SlaveQueued(), 11u) << "the other program's bytes were flushed";
  ::close(other);
}

// An editor saving drvvzt.ini in place leaves it truncated and half written
// for a moment; the scan and a start in that moment map the ports as the file
// was before. Each piece is stamped an hour ahead and rewritten before each
// use, so that none settles however slowly the machine runs the test.
TEST_F(DriverCoreTest, ScanAndStartMapThePortsByTheSettledFile) {
  PortBench bench({3});
  ASSERT_TRUE(bench.ok());
  Start("ComPort=COM255", bench.Section());
  const std::string ini = dir.File("drvvzt.ini");
  const std::int64_t ahead = SystemWallClockNs() + 3600 * testing::kNsPerSecond;

  testing::RewriteInPlace(ini, "[main]\nSendT8=0\n[ComPorts]\nCOM3=", ahead);
  view.events.clear();
  core->Rescan();
  ASSERT_FALSE(view.events.empty());
  EXPECT_EQ(view.events.front(), "ports COM3");
  EXPECT_EQ(core->DeviceForPort("COM3"), bench.Path(3));

  testing::RewriteInPlace(ini, "[main]\nSendT8=0\n[ComPorts]\nCOM3=/dev/nowhere\n", ahead);
  EXPECT_EQ(core->StartPort("COM3"), PortStart::kStarted);
  EXPECT_EQ(core->SerialPort().DevicePath(), bench.Path(3));
}

TEST_F(DriverCoreTest, ACloseWhileTheOperatorIsAskedEndsTheStopQuietly) {
  PortBench bench({3});
  Start("ComPort=COM3", bench.Section());
  view.answer = [this](const std::string&) {
    core->Close();  // a stop signal arrived while the dialog was up
    return false;
  };
  view.events.clear();
  core->StartOrStop();
  const std::vector<std::string> expected = {"ask"};
  EXPECT_EQ(view.events, expected);
  EXPECT_TRUE(core->Closing());
  EXPECT_FALSE(core->SerialPort().Connected());
}

// Records the disk refused wait in memory: they reach disk at the first tick
// after the directory can be made again, or at shut-down at the latest.
TEST_F(DriverCoreTest, RecordsKeptInMemoryReachDiskAtTheNextTickOrAtShutdown) {
  for (const bool at_shutdown : {false, true}) {
    SCOPED_TRACE(at_shutdown ? "at shut-down" : "at the tick");
    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::filesystem::remove_all(dir.path() / "spool");
    // Plain files where both directories belong: nothing can be written.
    dir.Write("spool", "");
    dir.Write("rescue", "");
    Start("ComPort=COM5\nPathForSoob=spool/", PortMapWithCom5At(pty.slave_path()));
    StationPacketFields fields;
    fields.object_number = 7;
    std::string packets = StationPacketText(fields);
    fields.object_number = 8;
    packets += StationPacketText(fields);
    ASSERT_TRUE(pty.WriteMaster(packets));
    ASSERT_TRUE(pty.WaitSlaveQueued(packets.size(), 2000));
    serial_poll.Fire();
    EXPECT_EQ(pty.ReadMaster(8, 2000), "OK\r\nOK\r\n");
    core->Tick();
    EXPECT_EQ(core->Chain()->Spool().BacklogSize(), 2u) << "the disk still refuses";
    EXPECT_EQ(core->NextTickDelayMs(), kDriverTickMs) << "tried again at every tick";

    std::filesystem::remove(dir.path() / "spool");
    std::filesystem::remove(dir.path() / "rescue");
    if (at_shutdown) {
      core->Shutdown();
    } else {
      core->Tick();
    }
    EXPECT_EQ(testing::SpoolObjectNumbers(dir.File("spool")), (std::multiset<std::int32_t>{40007, 40008}));
    EXPECT_FALSE(core->RecordsLost());
    core.reset();
  }
}

// Left alone, the tick wakes only for what falls due: the spool count every
// 2 s and the watchdog's verdict just after it turns. A packet or a change of
// the link brings the next tick within 200 ms, as the fixed pace did.
TEST_F(DriverCoreTest, AnIdleTickSleepsUntilSomethingFallsDue) {
  testing::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Start("ComPort=COM5\nAttention=00:00:05", PortMapWithCom5At(pty.slave_path()));
  auto wake = [this] {
    const std::uint32_t delay = tick_timer.WakeDelay().value_or(0);
    tick.Advance(delay);
    clock.AdvanceMs(delay);
    return tick_timer.FireWake();
  };
  ASSERT_TRUE(wake());
  EXPECT_TRUE(core->StationAlive());
  EXPECT_EQ(tick_timer.PeriodMs(), 0u);
  // The spool was counted for the status written at the start: the next
  // count is due 2 s after it, and comes first.
  EXPECT_EQ(tick_timer.WakeDelay(), kDriverIdleTickMs - kDriverTickMs) << "the spool count is due first";
  ASSERT_TRUE(wake());
  ASSERT_TRUE(wake());
  // 4 s after the start: the watchdog's 5 s end before the next count.
  ASSERT_TRUE(tick_timer.WakeDelay());
  EXPECT_NEAR(*tick_timer.WakeDelay(), 1001, 2);
  ASSERT_TRUE(wake());
  EXPECT_FALSE(core->StationAlive());
  EXPECT_NEAR(*tick_timer.WakeDelay(), 2000 - 1001, 2) << "the next count";

  core->StepServerTick(LinkState::kDown);
  EXPECT_GT(*tick_timer.WakeDelay(), kDriverTickMs) << "an indicator step alone changes nothing";
  core->StepServerTick(LinkState::kUp);
  EXPECT_EQ(tick_timer.WakeDelay(), kDriverTickMs);
  ASSERT_TRUE(wake());
  EXPECT_GT(*tick_timer.WakeDelay(), kDriverTickMs) << "asleep again";

  const std::string packet = StationPacketText(StationPacketFields{});
  ASSERT_TRUE(pty.WriteMaster(packet));
  ASSERT_TRUE(pty.WaitSlaveQueued(packet.size(), 2000));
  serial_poll.Fire();
  ASSERT_EQ(pty.ReadMaster(4, 2000), "OK\r\n");
  EXPECT_EQ(tick_timer.WakeDelay(), kDriverTickMs);
  ASSERT_TRUE(wake());
  EXPECT_TRUE(core->StationAlive()) << "alive again at the tick after the packet";
}

// The watchdog measures the silence on the monotonic tick: whatever the
// date-time clock does (an NTP step, an operator setting it), only the time
// that really passed counts, also past the wrap of the 32-bit counter.
TEST_F(DriverCoreTest, TheWatchdogMeasuresSilenceOnTheTickNotOnTheWallClock) {
  constexpr std::uint32_t kAttentionMs = 5 * 60 * 1000;
  constexpr double kHourMs = 3600.0 * 1000;
  struct Step {
    std::uint32_t tick_ms;
    double wall_ms;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool alive;
    std::uint32_t next_tick_ms;  // for a station still alive: the idle tick's wake-up
  } cases[] = {
      {"the wall clock jumps an hour forward", {{200, kHourMs}}, true, kDriverIdleTickMs - 200},
      {"the wall clock is set an hour back", {{kAttentionMs + 1, -kHourMs}}, false, 0},
      {"silence on the tick alone", {{kAttentionMs + 1, 0}}, false, 0},
      {"exactly the interval", {{kAttentionMs, kAttentionMs}}, true, 1},
      {"silent for longer than the counter wraps",
       {{0x80000000u, 0x80000000u}, {0x80000000u, 0x80000000u}, {100, 100}},
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start("Attention=00:05:00", PortMapWithCom5At(dir.File("no-tty")));
    core->Tick();
    ASSERT_TRUE(core->StationAlive());
    for (const Step& step : c.steps) {
      tick.Advance(step.tick_ms);
      clock.AdvanceMs(step.wall_ms);
      core->Tick();
    }
    EXPECT_EQ(core->StationAlive(), c.alive);
    if (c.alive) {
      EXPECT_EQ(core->NextTickDelayMs(), c.next_tick_ms);
    }
    core.reset();
  }
}

// drvvzt.status as a monitor reads it: key -> value.
std::map<std::string, std::string> StatusKeys(const testing::TempDir& dir) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(dir.Read("drvvzt.status"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

// Every write of drvvzt.status agrees with itself: with files waiting, the
// oldest one's time is there and is theirs, also when the file is rewritten
// between the full counts (the first file spooled, a change elsewhere just
// after forwarding took the oldest).
TEST_F(DriverCoreTest, EveryStatusWrittenGivesTheOldestOfTheFilesItCounts) {
  Start("", PortMapWithCom5At(dir.File("no-tty")));
  auto after = [this](std::uint32_t ms) {
    tick.Advance(ms);
    clock.AdvanceMs(ms);
    core->Tick();
    return StatusKeys(dir);
  };
  auto spool_file = [&](const std::string& name, int age_s) {
    const std::filesystem::path path = dir.path() / name;
    std::filesystem::create_directories(path.parent_path());
    dir.Write(name, "x");
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_s));
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return IsoLocalTime(info.st_mtime);
  };
  auto status = after(200);
  EXPECT_EQ(status["spool.files"], "0");
  EXPECT_EQ(status["spool.oldest"], "");

  const std::string first = spool_file("5265C00.dd8", 300);
  status = after(kDriverIdleTickMs);
  EXPECT_EQ(status["spool.files"], "1");
  EXPECT_EQ(status["spool.oldest"], first);

  const std::string second = spool_file("5265C01.dd8", 100);
  std::filesystem::remove(dir.path() / "5265C00.dd8");
  spool_file("rescue/5265C02.dd8", 0);
  status = after(kDriverIdleTickMs);
  ASSERT_EQ(status["spool.rescue_files"], "1") << "a change that rewrites the file at once";
  EXPECT_EQ(status["spool.files"], "1");
  EXPECT_EQ(status["spool.oldest"], second);
}

// A failure the tick survives keeps its cause on standard error, once for a
// run of them, beside its code in error.txt.
TEST_F(DriverCoreTest, AFailingWatchdogIsReportedWithItsCauseOnceAMinute) {
  std::vector<std::string> lines;
  SetDiagnosticSink([&](Severity, const std::string& text) { lines.push_back(text); });
  view.station_drawing = "indicator broken";
  Start("Attention=00:00:05", PortMapWithCom5At(dir.File("no-tty")));
  auto advance = [this](std::uint32_t ms) {
    tick.Advance(ms);
    clock.AdvanceMs(ms);
  };
  advance(200);
  core->Tick();  // alive: the indicator turns green, or would
  advance(6000);
  core->Tick();  // silent: red
  SetDiagnosticSink({});
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("station watchdog failed");
  });
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "station watchdog failed: indicator broken") != lines.end());
  EXPECT_EQ(dir.Read("error.txt"), ErrorLogLine(kErrorWatchdog) + ErrorLogLine(kErrorWatchdog));
}

TEST_F(DriverCoreTest, ShutdownStopsTheTickAndClosesThePortOnce) {
  PortBench bench({3});
  Start("ComPort=COM3", bench.Section());
  core->Shutdown();
  EXPECT_FALSE(tick_timer.Running());
  EXPECT_FALSE(core->SerialPort().Connected());
  EXPECT_FALSE(core->RecordsLost());
  core->Shutdown();  // and again from the destructor: nothing more happens
}

}  // namespace
}  // namespace drvvzt
