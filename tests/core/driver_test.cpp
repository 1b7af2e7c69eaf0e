// The driver on the system's own ports, with a real serial device played by
// a pseudo-terminal: the port scan, the configured port tried again until it
// appears, the causes of a port that will not open, the port operations with
// their outcomes and what the operator is shown, drvvzt.ini and
// drvvzt.status on disk, and shut-down. The driver runs in a directory of its
// own (never the test's current one), on hand-driven clocks and event loop.
#include "core/driver.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
#include "tests/core/recording_view.h"
#include "tests/support/captured_reports.h"
#include "tests/support/driver_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ini_edits.h"
#include "tests/support/port_bench.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/manual_event_loop.h"
#include "tests/support/manual_poll_timer.h"

namespace drvvzt {
namespace {

using testing::PortBench;
using testing::RecordingView;

std::string PortMapWithCom5At(const std::string& device) { return testing::PortMapSection({{5, device}}); }

class DriverTest : public ::testing::Test {
protected:
  void TearDown() override { core.reset(); }

  // A driver started on "drvvzt.ini" with the [main] keys given (the link
  // off) and the port map of bench.
  void Start(const std::string& main_keys, const std::string& port_map) {
    StartOn("[main]\nSendT8=0\n" + main_keys + "\n" + port_map);
  }
  // A driver started on a "drvvzt.ini" of exactly this text.
  void StartOn(const std::string& ini_text) {
    dir.Write("drvvzt.ini", ini_text);
    core.reset();
    loop = std::make_unique<testing::ManualEventLoop>();  // nothing left over from an earlier driver
    DriverPorts ports = SystemPorts(dir.path().string(), *loop);
    ports.clock = &clock;
    ports.tick = &tick;
    core = std::make_unique<Driver>(view, std::move(ports));
    core->Start();
  }
  // The driver's timers: the serial component's poll, then the tick's.
  ManualPollTimer& SerialPoll() { return loop->Timer(0); }
  ManualPollTimer& TickTimer() { return loop->Timer(1); }
  // Runs what was posted to the driver's thread (the outbox's disk worker
  // posts the station's acknowledgements).
  void RunPosted() { loop->RunPosted(); }
  // Waits until at least `count` calls are posted and runs them.
  bool RunPostedOnce(std::size_t count) { return loop->RunPostedOnce(count); }
  std::string ConfiguredPort() { return ReadIniString(dir.File("drvvzt.ini"), "main", "ComPort", ""); }

  testing::TempDir dir;
  testing::FakeDateTimeClock clock;
  testing::FakeTickClock tick{100000};
  std::unique_ptr<testing::ManualEventLoop> loop;
  RecordingView view;
  std::unique_ptr<Driver> core;
};

TEST_F(DriverTest, StartUpScansOpensTheConfiguredPortAndThenRunsTheTick) {
  PortBench bench({3, 7});
  ASSERT_TRUE(bench.ok());
  Start("ComPort=COM7", bench.Section());
  // The scan runs while the driver's own port is still closed, so the
  // configured port is listed too; its opening leaves the running look as it is.
  const std::vector<std::string> expected = {"ports COM3 COM7", "configured COM7", "start-up"};
  EXPECT_EQ(view.events, expected);
  EXPECT_TRUE(core->PortRunning());
  EXPECT_TRUE(core->Serial().Connected());
  EXPECT_EQ(core->ComPort(), "COM7");
  EXPECT_TRUE(TickTimer().Running());
  EXPECT_EQ(TickTimer().WakeDelay(), TimerMs(kDriverTick));
  const int code = std::stoi(core->CloseCode());
  EXPECT_GE(code, 10000);
  EXPECT_LE(code, 99998);
  // Nothing for the operator: the port opened.
  core->ShowStartUpMessage();
  EXPECT_FALSE(view.Saw("message Порт уже занят. Смените его."));
}

TEST_F(DriverTest, ConfiguredPortThatWillNotOpenIsTakenWhenItAppears) {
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
  tick.Advance(kStartUpRetry - TickSpan(1));
  core->Tick();
  EXPECT_FALSE(core->PortRunning());  // tried every 5 s, not at every tick
  EXPECT_EQ(core->NextTickDelay(), TickSpan(1)) << "an idle tick wakes for the retry";
  tick.Advance(1);
  core->Tick();
  EXPECT_TRUE(core->PortRunning());
  EXPECT_TRUE(core->Serial().Connected());
  EXPECT_TRUE(view.Saw("running"));
  EXPECT_TRUE(view.Saw("dismiss"));
  EXPECT_FALSE(core->StartUpRetryActive());
  RunPosted();
  EXPECT_TRUE(view.SawLogContaining("Порт COM5 открыт."));
}

// The journal keeps up with a configured port that stays away: a retry that
// fails for a new reason says so once, a repeat says nothing.
TEST_F(DriverTest, AStartUpRetryThatFailsForANewReasonSaysSo) {
  std::vector<std::string> lines;
  SetDiagnosticSink([&](Severity severity, const std::string& text) {
    if (severity == Severity::kError) lines.push_back(text);
  });
  const std::string device = dir.File("late-tty");
  Start("ComPort=COM5", PortMapWithCom5At(device));
  ASSERT_EQ(lines.size(), 1u);
  tick.Advance(kStartUpRetry);
  core->Tick();
  EXPECT_EQ(lines.size(), 1u) << "the same cause again";
  dir.Write("late-tty", "");  // there now, but no serial line
  tick.Advance(kStartUpRetry);
  core->Tick();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("station port COM5 still cannot be opened: ")) << lines[1];
  EXPECT_NE(lines[1].find(device), std::string::npos) << lines[1];
  tick.Advance(kStartUpRetry);
  core->Tick();
  EXPECT_EQ(lines.size(), 2u);
  SetDiagnosticSink({});
}

TEST_F(DriverTest, AnOperatorsPortActionEndsTheStartUpRetries) {
  const std::vector<std::function<void(Driver&)>> actions = {
      [](Driver& c) { c.Rescan(); },
      [](Driver& c) { c.ChoosePort("COM5"); },
      [](Driver& c) { c.StartOrStop(); },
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
    tick.Advance(kStartUpRetry);
    core->Tick();
    EXPECT_FALSE(core->Serial().Connected()) << "the operator's choice was overridden";
    core.reset();
  }
}

// The operator sees "port busy" whatever the cause; standard error (the
// journal) must tell the causes apart, with the call, the device and errno.
TEST_F(DriverTest, StandardErrorTellsWhyTheConfiguredPortWouldNotOpen) {
  testing::PtyPair free_tty;
  testing::PtyPair held_tty;
  ASSERT_TRUE(free_tty.ok() && held_tty.ok());
  ManualPollTimer holder_timer;
  SerialPort holder(holder_timer);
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
TEST_F(DriverTest, ConfigurationSavedWithAByteOrderMarkOpensItsPort) {
  PortBench bench({7});
  ASSERT_TRUE(bench.ok());
  StartOn("\xEF\xBB\xBF[main]\r\nSendT8=0\r\nComPort=COM7\r\n" + bench.Section());
  EXPECT_EQ(core->ComPort(), "COM7");
  EXPECT_TRUE(core->Serial().Connected());
}

// A drvvzt.ini that turns unusable under a running driver keeps its values
// in force, and says so on standard error and in drvvzt.status until it is
// usable again.
TEST_F(DriverTest, UnusableConfigurationShowsInTheStatusFileUntilItIsUsableAgain) {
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

TEST_F(DriverTest, StopNeedsTheCloseCodeAndAChoiceCountsOnlyWhileStopped) {
  PortBench bench({3, 7});
  Start("ComPort=COM3", bench.Section());
  EXPECT_EQ(core->ChoosePort("COM7"), PortChoice::kIgnoredWhileRunning);
  EXPECT_EQ(ConfiguredPort(), "COM3");

  EXPECT_EQ(core->StopPort(), PortStop::kRefused);
  EXPECT_TRUE(view.Saw("message Неправильный пароль. В доступе отказано"));
  EXPECT_TRUE(core->Serial().Connected());  // the station is served while the operator is asked

  view.answer = [this](const std::string& code) { return code == core->CloseCode(); };
  EXPECT_EQ(core->StopPort(), PortStop::kStopped);
  EXPECT_FALSE(core->Serial().Connected());
  EXPECT_FALSE(core->PortRunning());

  EXPECT_EQ(core->ChoosePort("COM7"), PortChoice::kChosen);
  EXPECT_EQ(ConfiguredPort(), "COM7");
  EXPECT_EQ(core->ComPort(), "COM7");
}

TEST_F(DriverTest, StartThatCannotOpenTellsTheOperatorAndScansAgain) {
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
  EXPECT_TRUE(core->Serial().Connected());
}

// A UPS monitor or a modem on a serial line of its own, opened without an
// exclusive lock: an open by the scan would succeed and share its line. The
// scan lists the port but leaves its speed, its mode and its waiting bytes
// alone. (A pseudo-terminal keeps no frame of its own: it is always 8N1.)
TEST_F(DriverTest, TheScanLeavesTheLinesOfOtherProgramsAlone) {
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
TEST_F(DriverTest, ScanAndStartMapThePortsByTheSettledFile) {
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
  EXPECT_EQ(core->Serial().DevicePath(), bench.Path(3));
}

TEST_F(DriverTest, ACloseWhileTheOperatorIsAskedEndsTheStopQuietly) {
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
  EXPECT_FALSE(core->Serial().Connected());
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
TEST_F(DriverTest, EveryStatusWrittenGivesTheOldestOfTheFilesItCounts) {
  Start("", PortMapWithCom5At(dir.File("no-tty")));
  // The outbox counts on its disk worker at the tick that finds a count due;
  // the next tick writes what it counted.
  auto after = [this](std::uint32_t ms, std::size_t files, std::size_t rescue_files) {
    tick.Advance(ms);
    clock.AdvanceMs(ms);
    core->Tick();
    EXPECT_TRUE(testing::WaitUntil([&] {
      const OutboxStatus counts = core->Custody()->Status();
      return counts.spool_files == files && counts.rescue_files == rescue_files;
    }));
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
  auto status = after(200, 0, 0);
  EXPECT_EQ(status["spool.files"], "0");
  EXPECT_EQ(status["spool.oldest"], "");

  const std::string first = spool_file("5265C00.dd8", 300);
  status = after(TimerMs(kDriverIdleTick), 1, 0);
  EXPECT_EQ(status["spool.files"], "1");
  EXPECT_EQ(status["spool.oldest"], first);

  const std::string second = spool_file("5265C01.dd8", 100);
  std::filesystem::remove(dir.path() / "5265C00.dd8");
  spool_file("rescue/5265C02.dd8", 0);
  status = after(TimerMs(kDriverIdleTick), 1, 1);
  ASSERT_EQ(status["spool.rescue_files"], "1") << "a change that rewrites the file at once";
  EXPECT_EQ(status["spool.files"], "1");
  EXPECT_EQ(status["spool.oldest"], second);
}

}  // namespace
}  // namespace drvvzt
