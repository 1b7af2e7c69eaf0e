// The whole driver built from fakes only: a station in memory on the serial
// line, a scripted message server, a disk in memory that knows what a power
// cut keeps, hand-driven clocks and a hand-turned event loop. With the link
// on: the station hears "OK" once its event is on disk, the file goes once
// the server has the event, stays while the server's answer is missing or in
// doubt, and reaches the server after all, also from a second driver started
// on what the first one left. And the tick: its schedule, the watchdog on the
// monotonic clock, events held in memory, drvvzt.status and shut-down. And a
// viewer on the same disk, which shows the driver from its files.
#include "core/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/driver_viewer.h"
#include "core/operator_texts.h"
#include "core/status_file.h"
#include "outbox/message_types.h"
#include "outbox/spool_store.h"
#include "server/server_link.h"
#include "station/station_packet.h"
#include "platform/error_log.h"
#include "platform/process.h"
#include "tests/core/recording_view.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ini_edits.h"
#include "tests/support/manual_event_loop.h"
#include "tests/support/outbox_on_disk.h"
#include "tests/support/scripted_station.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drvvzt {
namespace {

using testing::Answer;
using testing::ReplyFrame;
using testing::WrittenMessage;

// Holds the server's answer until the test lets it go; the link thread waits
// in its write meanwhile, so the test sees the state before the answer.
class Gate {
public:
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    waiting_ = false;
  }
  bool Held() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool waiting_ = false;
};

// Object numbers as the driver makes them of a packet's (FirstNumber 4).
constexpr std::int32_t Object(int packet_object) { return 40000 + packet_object; }

class DriverOnFakesTest : public ::testing::Test {
protected:
  ~DriverOnFakesTest() override {
    gate.Open();  // a link thread held by the script must be able to stop
    driver.reset();
  }

  // A driver on COM5 of the station, its spool in spool/, with these keys of
  // [main] besides.
  void StartDriver(const std::string& main_keys = "") {
    driver.reset();
    const std::string ini = "[main]\nComPort=COM5\nPathForSoob=spool/\n" + main_keys;
    dir.Write("drvvzt.ini", ini);
    disk->PutDurable(Work("drvvzt.ini"), ini);  // the working directory is there, as in life
    loop = std::make_unique<testing::ManualEventLoop>();
    driver = std::make_unique<Driver>(view, Ports());
    driver->Start();
    ASSERT_TRUE(station.IsOpen()) << "the configured port opens on the fake line";
  }

  // Every port a fake.
  DriverPorts Ports() {
    DriverPorts ports;
    ports.work_dir = dir.path().string();
    ports.loop = loop.get();
    ports.fs = disk.get();
    ports.tick = &tick;
    ports.clock = &clock;
    ports.wall_clock = wall.Function();
    ports.serial_line = station.Factory();
    ports.transport = [this](TickClock&) {
      auto server = std::make_unique<testing::ScriptedTransport>(tick);
      server->SetScript([this](const WrittenMessage& m) { return Serve(m); });
      if (refuse_connections) server->RefuseConnections(ECONNREFUSED);
      return server;
    };
    ports.tty_tables = KernelTtyTables{"/nonexistent/proc", "/nonexistent/sys"};
    ports.device_dir = "/nonexistent/dev";
    return ports;
  }

  // The server: registers the driver and takes every event, unless the test
  // says otherwise for events (event_answer) or holds a message type at the
  // gate. Runs on the link thread.
  std::vector<Answer> Serve(const WrittenMessage& m) {
    std::function<std::vector<Answer>()> answer;
    std::uint32_t held = 0;
    {
      std::lock_guard lock(script_mutex);
      if (m.type == mtStationEvent) received.insert(testing::ObjectOf(m.body));
      answer = event_answer;
      held = held_type;
    }
    if (m.type == held) gate.Pass();
    if (m.type == mtRegister) return {{ReplyFrame(mtAccepted)}};
    if (m.type == mtStationEvent) return answer ? answer() : std::vector<Answer>{{ReplyFrame(mtSpoolAck)}};
    return {{ReplyFrame(mtPoll)}};
  }
  void AnswerEventsWith(std::function<std::vector<Answer>()> answer) {
    std::lock_guard lock(script_mutex);
    event_answer = std::move(answer);
  }
  void HoldAtTheGate(std::uint32_t type) {
    std::lock_guard lock(script_mutex);
    gate.Close();
    held_type = type;
  }
  std::multiset<std::int32_t> Received() {
    std::lock_guard lock(script_mutex);
    return received;
  }

  // The station sends packets with these object numbers, and the serial
  // component reads them.
  void StationSends(std::initializer_list<int> objects) {
    for (int object : objects) {
      StationPacketFields fields;
      fields.object_number = static_cast<std::uint16_t>(object);
      station.Send(StationPacketText(fields));
    }
    loop->Timer(0).Fire();  // the serial poll, as an arrival would
  }
  // Runs what other threads hand to the driver's thread until done() holds.
  // The limit covers the link's wait for its next connection, which sleeps
  // the real time of its spacing.
  bool RunUntil(const std::function<bool()>& done) {
    return testing::WaitUntil(
        [&] {
          loop->RunPosted();
          return done();
        },
        std::chrono::seconds(30));
  }
  // The driver's tick, after the time given has passed.
  void TickAfter(std::uint32_t ms) {
    tick.Advance(ms);
    clock.AdvanceMs(ms);
    loop->Timer(1).Fire();
  }
  std::string OKs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(kAcknowledgement);
    return text;
  }
  // The objects in the spool files on the disk, in the spool directory or in
  // rescue/ (a write under way when the spool came back may end in either).
  std::multiset<std::int32_t> OnDisk() const {
    std::multiset<std::int32_t> objects;
    for (const char* location : {"/spool", "/rescue"}) {
      const std::string directory = dir.path().string() + location;
      for (const std::string& name : disk->Names(directory)) {
        if (!name.ends_with(".dd8")) continue;
        const std::optional<std::string> bytes = disk->Content(directory + "/" + name);
        if (!bytes || bytes->size() != kSpoolFileSize) continue;
        objects.insert(testing::ObjectOf(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()) + kSpoolTypeSize, kStationEventSize)));
      }
    }
    return objects;
  }
  std::string Work(const std::string& name) const { return dir.path().string() + "/" + name; }
  DriverStatus Status() const { return ParseDriverStatus(disk->Content(Work("drvvzt.status")).value_or("")).status; }
  bool Registered() const { return driver->Link() != nullptr && driver->Link()->IsRegistered(); }

  // drvvzt.ini is read from here; every other file is on the disk in memory.
  testing::TempDir dir;
  std::unique_ptr<testing::CrashFileSystem> disk = std::make_unique<testing::CrashFileSystem>();
  testing::FakeTickClock tick{100000};
  testing::FakeDateTimeClock clock;
  testing::FakeWallClock wall;
  testing::ScriptedStation station;
  testing::RecordingView view;
  bool refuse_connections = false;

  std::mutex script_mutex;
  std::function<std::vector<Answer>()> event_answer;  // guarded by script_mutex
  std::uint32_t held_type = 0;                        // guarded by script_mutex
  std::multiset<std::int32_t> received;               // guarded by script_mutex
  Gate gate;

  std::unique_ptr<testing::ManualEventLoop> loop;
  std::unique_ptr<Driver> driver;
};

TEST_F(DriverOnFakesTest, AnsweredEventsAreAcknowledgedOnceOnDiskAndTheirFilesGo) {
  StartDriver();
  ASSERT_TRUE(RunUntil([&] { return Registered(); }));
  HoldAtTheGate(mtStationEvent);
  std::multiset<std::int32_t> on_disk_when_heard;
  station.OnHeard([&] { on_disk_when_heard = OnDisk(); });
  StationSends({7});
  // The server has the event but has not answered: the station hears "OK"
  // because the event is on disk, not because the server has it.
  ASSERT_TRUE(RunUntil([&] { return station.Heard() == OKs(1); }));
  EXPECT_EQ(on_disk_when_heard, (std::multiset<std::int32_t>{Object(7)}));
  station.OnHeard({});
  ASSERT_TRUE(testing::WaitUntil([&] { return gate.Held(); }));
  gate.Open();
  ASSERT_TRUE(RunUntil([&] { return OnDisk().empty(); })) << "the server has it: its file goes";

  StationSends({8, 9});
  ASSERT_TRUE(RunUntil([&] { return station.Heard() == OKs(3) && OnDisk().empty() && Received().size() == 3; }));
  EXPECT_EQ(Received(), (std::multiset<std::int32_t>{Object(7), Object(8), Object(9)}));
  EXPECT_FALSE(driver->RecordsLost());

  // drvvzt.status is on the same disk, and says so too, once the outbox has
  // counted the deletes (its worker deletes first and counts after).
  ASSERT_TRUE(RunUntil([&] { return driver->Custody()->Status().spool_files == 0; }));
  TickAfter(TimerMs(kDriverTick));
  const DriverStatus status = Status();
  EXPECT_EQ(status.server_link, "up");
  EXPECT_EQ(status.server_registered, true);
  EXPECT_EQ(status.station_open, true);
  EXPECT_EQ(status.spool_files, 0);
  EXPECT_EQ(status.updated, wall.Now() / testing::kNsPerSecond);
}

TEST_F(DriverOnFakesTest, AnUnansweredEventStaysOnDiskAndGoesAgainAfterTheNextConnection) {
  StartDriver();
  ASSERT_TRUE(RunUntil([&] { return Registered(); }));
  // The server takes the event and goes away without a word.
  AnswerEventsWith([] { return std::vector<Answer>{{{}, true}}; });
  StationSends({7});
  ASSERT_TRUE(RunUntil([&] { return station.Heard() == OKs(1) && !driver->Link()->IsLinkUp(); }));
  EXPECT_EQ(Received(), (std::multiset<std::int32_t>{Object(7)}));
  EXPECT_EQ(OnDisk(), (std::multiset<std::int32_t>{Object(7)})) << "no answer: the file stays";

  AnswerEventsWith({});
  // The next connection is due 5 s later; the tick has the spool listed, and
  // the station's next event wakes the link.
  TickAfter(TimerMs(kReconnectSpacing + TickSpan(1)));
  StationSends({8});
  ASSERT_TRUE(RunUntil([&] { return OnDisk().empty() && Received().size() == 3; }));
  EXPECT_EQ(Received(), (std::multiset<std::int32_t>{Object(7), Object(7), Object(8)})) << "sent twice, lost never";
  EXPECT_EQ(station.Heard(), OKs(2));
  EXPECT_FALSE(driver->RecordsLost());
}

// A server that answers one event twice: the second answer could belong to
// anything sent next, so nothing is taken as answered (nor deleted) until a
// poll has shown the pairing again.
TEST_F(DriverOnFakesTest, AServerThatAnswersTwiceCostsNoEvent) {
  StartDriver();
  ASSERT_TRUE(RunUntil([&] { return Registered(); }));
  AnswerEventsWith([] { return std::vector<Answer>{{ReplyFrame(mtSpoolAck)}, {ReplyFrame(mtSpoolAck)}}; });
  // The poll that would restore the pairing waits. (No idle poll comes
  // first: they are 500 ms apart on a clock that stands still.)
  HoldAtTheGate(mtPoll);
  StationSends({7});
  ASSERT_TRUE(testing::WaitUntil([&] { return gate.Held(); }));
  EXPECT_FALSE(driver->Custody()->Status().pairing_certain);

  AnswerEventsWith({});
  StationSends({8});
  ASSERT_TRUE(RunUntil([&] { return station.Heard() == OKs(2) && OnDisk().contains(Object(8)); }));
  EXPECT_FALSE(Received().contains(Object(8))) << "nothing goes out while the pairing is in doubt";
  EXPECT_TRUE(OnDisk().contains(Object(8))) << "nothing is deleted while in doubt";

  gate.Open();
  // The poll is answered; once the link has stayed quiet a while, it trusts
  // the pairing again.
  ASSERT_TRUE(RunUntil([&] {
    tick.Advance(10);
    return OnDisk().empty() && Received().contains(Object(8));
  }));
  EXPECT_TRUE(driver->Custody()->Status().pairing_certain);
  EXPECT_TRUE(Received().contains(Object(7)));
  EXPECT_FALSE(driver->RecordsLost());
}

// What one driver acknowledged and could not deliver is what the next one
// finds on the disk, even after a power cut, and delivers.
TEST_F(DriverOnFakesTest, ASecondDriverOnTheSameDiskSendsWhatTheFirstLeft) {
  refuse_connections = true;
  StartDriver();
  StationSends({1, 2, 3});
  ASSERT_TRUE(RunUntil([&] { return station.Heard() == OKs(3); }));
  EXPECT_EQ(OnDisk(), (std::multiset<std::int32_t>{Object(1), Object(2), Object(3)}));
  driver.reset();
  disk = disk->AfterPowerCut();

  refuse_connections = false;
  StartDriver();
  ASSERT_TRUE(RunUntil([&] { return OnDisk().empty(); }));
  EXPECT_EQ(Received(), (std::multiset<std::int32_t>{Object(1), Object(2), Object(3)}));
  EXPECT_EQ(station.Heard(), OKs(3)) << "nothing acknowledged twice";
  EXPECT_FALSE(driver->RecordsLost());
}

TEST_F(DriverOnFakesTest, APortLeftOutIsNamedBeforeAnythingRuns) {
  loop = std::make_unique<testing::ManualEventLoop>();
  const std::pair<const char*, std::function<void(DriverPorts&)>> cases[] = {
      {"loop", [](DriverPorts& p) { p.loop = nullptr; }},
      {"fs", [](DriverPorts& p) { p.fs = nullptr; }},
      {"tick", [](DriverPorts& p) { p.tick = nullptr; }},
      {"clock", [](DriverPorts& p) { p.clock = nullptr; }},
      {"wall_clock", [](DriverPorts& p) { p.wall_clock = nullptr; }},
      {"serial_line", [](DriverPorts& p) { p.serial_line = nullptr; }},
      {"transport", [](DriverPorts& p) { p.transport = nullptr; }},
  };
  for (const auto& [name, leave_out] : cases) {
    DriverPorts ports = Ports();
    leave_out(ports);
    try {
      Driver unbuilt(view, std::move(ports));
      ADD_FAILURE() << name << " was not missed";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("driver port not given: ") + name);
    }
  }
  EXPECT_EQ(loop->TimerCount(), 0u) << "nothing was made";
}

// What a window started beside a running driver shows: the driver's state
// and its log lines as they come, the driver gone when it stops, and the next
// one with its own lines when it starts.
TEST_F(DriverOnFakesTest, AViewerOnTheSameDiskFollowsTheDriverAndTheNextOne) {
  StartDriver();
  bool driver_runs = true;
  testing::ManualEventLoop viewer_loop;
  testing::RecordingViewerView shown;
  ViewerPorts ports;
  ports.work_dir = dir.path().string();
  ports.loop = &viewer_loop;
  ports.fs = disk.get();
  ports.tick = &tick;
  ports.wall_clock = wall.Function();
  ports.process_exists = [&](long pid) { return driver_runs && pid == CurrentProcessId(); };
  DriverViewer viewer(shown, std::move(ports));
  viewer.Start();
  EXPECT_EQ(shown.Last().presence, DriverPresence::kRunning);
  EXPECT_EQ(shown.Last().started, wall.Now() / testing::kNsPerSecond);

  const std::string connected(texts::LinkLogText(LinkLogLine::kConnected));
  ASSERT_TRUE(RunUntil([&] { return Registered() && view.SawLogContaining(connected); }));
  TickAfter(TimerMs(kDriverTick));  // the link's new state rewrites the status
  viewer.Look();
  EXPECT_EQ(shown.Last().link_up, true);
  auto in_the_window = [&] {
    std::vector<std::string> lines;
    for (const std::string& event : view.events) {
      if (event.starts_with("log ")) lines.push_back(event.substr(4));
    }
    return lines;
  };
  const std::vector<std::string> first_run = in_the_window();
  EXPECT_EQ(shown.TakeLines(), first_run) << "the viewer shows the driver's log line for line";

  driver.reset();
  driver_runs = false;
  viewer.Look();
  EXPECT_EQ(shown.Last().presence, DriverPresence::kNotRunning);

  view.events.clear();
  wall.AdvanceMs(5000);  // the date-time clock stands: the next run's lines read as the last run's did
  StartDriver();
  driver_runs = true;
  ASSERT_TRUE(RunUntil([&] { return view.SawLogContaining(connected); }));
  viewer.Look();
  EXPECT_EQ(shown.Last().presence, DriverPresence::kRunning);
  EXPECT_EQ(shown.Last().started, wall.Now() / testing::kNsPerSecond);
  EXPECT_EQ(shown.TakeLines(), in_the_window()) << "the new run's lines, and nothing of the last run twice";
}

// A monitor asking as soon as start-up is done finds this run's status.
TEST_F(DriverOnFakesTest, TheStatusFileIsWrittenBeforeStartUpReturns) {
  disk->PutDurable(Work("drvvzt.status"), "pid=1\nstarted=\n");  // the last run's
  StartDriver("SendT8=0\n");
  EXPECT_EQ(Status().pid, CurrentProcessId());
  EXPECT_EQ(Status().started, wall.Now() / testing::kNsPerSecond);
  EXPECT_EQ(Status().server_enabled, false);
  EXPECT_EQ(Status().station_alive, true) << "a driver just started counts its station alive";
}

// Records the disk refused wait in memory: they reach disk at the first tick
// after the directory can be made again, or at shut-down at the latest.
TEST_F(DriverOnFakesTest, RecordsKeptInMemoryReachDiskAtTheNextTickOrAtShutdown) {
  for (const bool at_shutdown : {false, true}) {
    SCOPED_TRACE(at_shutdown ? "at shut-down" : "at the tick");
    disk = std::make_unique<testing::CrashFileSystem>();
    // Plain files where both directories belong: nothing can be written.
    disk->PutDurable(Work("spool"), "");
    disk->PutDurable(Work("rescue"), "");
    StartDriver("SendT8=0\n");
    const std::string heard_before = station.TakeHeard();
    StationSends({7, 8});
    // Held in memory, they are still acknowledged: the line is never blocked.
    ASSERT_TRUE(RunUntil([&] { return station.Heard() == heard_before + OKs(2); }));
    TickAfter(TimerMs(kDriverTick));
    EXPECT_EQ(driver->Custody()->Status().memory, 2u) << "the disk still refuses";
    EXPECT_EQ(driver->NextTickDelay(), kDriverTick) << "tried again at every tick";

    ASSERT_TRUE(disk->Remove(Work("spool")).ok());
    ASSERT_TRUE(disk->Remove(Work("rescue")).ok());
    if (at_shutdown) {
      driver->Shutdown();
    } else {
      TickAfter(TimerMs(kDriverTick));
      ASSERT_TRUE(testing::WaitUntil([&] { return driver->Custody()->Status().memory == 0; }));
    }
    EXPECT_EQ(OnDisk(), (std::multiset<std::int32_t>{Object(7), Object(8)}));
    EXPECT_FALSE(driver->RecordsLost());
    driver.reset();
  }
}

// Left alone, the tick wakes only for what falls due: the spool count every
// 2 s and the watchdog's verdict just after it turns. A packet or a change of
// the link brings the next tick within 200 ms, as the fixed pace did.
TEST_F(DriverOnFakesTest, AnIdleTickSleepsUntilSomethingFallsDue) {
  StartDriver("SendT8=0\nAttention=00:00:05\n");
  ManualPollTimer& tick_timer = loop->Timer(1);
  auto wake = [&] {
    const std::uint32_t delay = tick_timer.WakeDelay().value_or(0);
    tick.Advance(delay);
    clock.AdvanceMs(delay);
    return tick_timer.FireWake();
  };
  ASSERT_TRUE(wake());
  EXPECT_TRUE(driver->StationAlive());
  EXPECT_EQ(tick_timer.PeriodMs(), 0u);
  // The spool was listed and counted at the start: the next count is due 2 s
  // after it, and comes first.
  EXPECT_EQ(tick_timer.WakeDelay(), TimerMs(kDriverIdleTick - kDriverTick)) << "the spool count is due first";
  ASSERT_TRUE(wake());
  ASSERT_TRUE(wake());
  // 4 s after the start: the watchdog's 5 s end before the next count.
  ASSERT_TRUE(tick_timer.WakeDelay());
  EXPECT_EQ(*tick_timer.WakeDelay(), 1001u);
  ASSERT_TRUE(wake());
  EXPECT_FALSE(driver->StationAlive());
  EXPECT_EQ(*tick_timer.WakeDelay(), 2000u - 1001u) << "the next count";

  driver->StepServerTick(LinkState::kDown);
  EXPECT_GT(*tick_timer.WakeDelay(), TimerMs(kDriverTick)) << "an indicator step alone changes nothing";
  driver->StepServerTick(LinkState::kUp);
  EXPECT_EQ(tick_timer.WakeDelay(), TimerMs(kDriverTick));
  ASSERT_TRUE(wake());
  EXPECT_GT(*tick_timer.WakeDelay(), TimerMs(kDriverTick)) << "asleep again";

  StationSends({1});
  ASSERT_TRUE(RunUntil([&] { return station.Heard() == OKs(1); }));  // once the event is on disk
  EXPECT_EQ(tick_timer.WakeDelay(), TimerMs(kDriverTick));
  ASSERT_TRUE(wake());
  EXPECT_TRUE(driver->StationAlive()) << "alive again at the tick after the packet";
}

// The watchdog measures the silence on the monotonic tick: whatever the
// date-time clock does (an NTP step, an operator setting it), only the time
// that really passed counts, also past the wrap of the 32-bit counter.
TEST_F(DriverOnFakesTest, TheWatchdogMeasuresSilenceOnTheTickNotOnTheWallClock) {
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
      {"the wall clock jumps an hour forward", {{200, kHourMs}}, true, TimerMs(kDriverIdleTick - TickSpan(200))},
      {"the wall clock is set an hour back", {{kAttentionMs + 1, -kHourMs}}, false, 0},
      {"silence on the tick alone", {{kAttentionMs + 1, 0}}, false, 0},
      {"exactly the interval", {{kAttentionMs, kAttentionMs}}, true, 1},
      {"silent for longer than the counter wraps",
       {{0x80000000u, 0x80000000u}, {0x80000000u, 0x80000000u}, {100, 100}},
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartDriver("SendT8=0\nAttention=00:05:00\n");
    driver->Tick();
    ASSERT_TRUE(driver->StationAlive());
    for (const Step& step : c.steps) {
      tick.Advance(step.tick_ms);
      clock.AdvanceMs(step.wall_ms);
      driver->Tick();
    }
    EXPECT_EQ(driver->StationAlive(), c.alive);
    if (c.alive) {
      EXPECT_EQ(TimerMs(driver->NextTickDelay()), c.next_tick_ms);
    }
  }
}

// A failure the tick survives keeps its cause on standard error, once for a
// run of them, beside its code in error.txt.
TEST_F(DriverOnFakesTest, AFailingWatchdogIsReportedWithItsCauseOnceAMinute) {
  std::vector<std::string> lines;
  SetDiagnosticSink([&](Severity, const std::string& text) { lines.push_back(text); });
  view.station_drawing = "indicator broken";
  StartDriver("SendT8=0\nAttention=00:00:05\n");
  TickAfter(200);   // alive: the indicator turns green, or would
  TickAfter(6000);  // silent: red
  SetDiagnosticSink({});
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("station watchdog failed");
  });
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "station watchdog failed: indicator broken") != lines.end());
  EXPECT_EQ(disk->Content(Work("error.txt")), ErrorLogLine(kErrorWatchdog) + ErrorLogLine(kErrorWatchdog));
}

// Shut-down in the reverse order of start-up: the tick stops, the link
// thread goes, what is pending reaches the disk, the port closes; once.
TEST_F(DriverOnFakesTest, ShutdownStopsTheTickTheLinkAndThePortOnce) {
  StartDriver();
  ASSERT_TRUE(RunUntil([&] { return Registered(); }));
  driver->Shutdown();
  EXPECT_FALSE(loop->Timer(1).Running());
  EXPECT_FALSE(driver->Link()->IsLinkUp());
  EXPECT_FALSE(station.IsOpen());
  EXPECT_FALSE(driver->RecordsLost());
  EXPECT_EQ(driver->ExitStatus(), 0);
  driver->Shutdown();  // and again from the destructor: nothing more happens
}

}  // namespace
}  // namespace drvvzt
