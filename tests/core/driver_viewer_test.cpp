// A viewer of a driver that runs elsewhere, on a disk in memory with
// hand-driven clocks: the driver's state as its status file tells it (whole,
// half written, missing, unreadable, left stale, replaced by the next
// driver's), and its log lines as they are appended, across the file's moves
// aside at the size bound and at a new run.
#include "core/driver_viewer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/operator_log.h"
#include "platform/durable_file.h"
#include "tests/core/recording_view.h"
#include "tests/support/captured_reports.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/ini_edits.h"
#include "tests/support/manual_event_loop.h"

namespace drvvzt {

void PrintTo(const ViewedDriver& v, std::ostream* os) {
  *os << "{presence " << static_cast<int>(v.presence) << ", pid " << v.pid << ", started "
      << (v.started ? std::to_string(*v.started) : "-") << ", station " << v.station_alive << "/" << v.station_tick
      << ", link " << (v.link_up ? (*v.link_up ? "up" : "down") : "none") << "/" << v.server_tick << ", spool "
      << v.spool_waiting << "}";
}

namespace {

using Lines = std::vector<std::string>;

constexpr char kDir[] = "/srv/com5";

std::string Path(const std::string& name) { return std::string(kDir) + "/" + name; }

class DriverViewerTest : public ::testing::Test {
protected:
  DriverViewerTest() { disk.PutDurable(Path("drvvzt.ini"), ""); }

  void MakeViewer() {
    ViewerPorts ports;
    ports.work_dir = kDir;
    ports.loop = &loop;
    ports.fs = &faulty;
    ports.tick = &tick;
    ports.wall_clock = wall.Function();
    ports.process_exists = [this](long pid) { return running.contains(pid); };
    viewer = std::make_unique<DriverViewer>(view, std::move(ports));
  }
  std::int64_t NowSeconds() const { return wall.Now() / testing::kNsPerSecond; }
  // Time passes for the driver and the viewer alike.
  void After(std::uint32_t ms) {
    tick.Advance(ms);
    wall.AdvanceMs(ms);
  }
  // The status of a driver that runs with its link up, written now.
  DriverStatus Running(long pid) const {
    DriverStatus s;
    s.pid = pid;
    s.started = NowSeconds() - 3600;
    s.updated = NowSeconds();
    s.station_alive = true;
    s.station_tick = 5;
    s.server_enabled = true;
    s.server_link = "up";
    s.server_tick = 7;
    s.spool_files = 0;
    s.spool_rescue_files = 0;
    return s;
  }
  void Write(const DriverStatus& status) { ASSERT_TRUE(WriteDriverStatus(disk, kDir, status).ok()); }
  void Append(const std::string& text) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    ASSERT_TRUE(AppendToFile(disk, Path("operator.log"), bytes).ok());
  }
  Lines LookForLines() {
    viewer->Look();
    return view.TakeLines();
  }
  DriverPresence LookForPresence() {
    viewer->Look();
    return viewer->Viewed().presence;
  }

  testing::CrashFileSystem disk;
  testing::FaultyFileSystem faulty{disk};
  testing::ManualEventLoop loop;
  testing::FakeTickClock tick;
  testing::FakeWallClock wall;
  std::set<long> running{812};
  testing::RecordingViewerView view;
  std::unique_ptr<DriverViewer> viewer;
};

TEST_F(DriverViewerTest, ShowsTheDriverAsItsStatusSaysAndAgainOnlyWhenThatChanges) {
  DriverStatus status = Running(812);
  Write(status);
  MakeViewer();
  viewer->Look();
  ViewedDriver expected;
  expected.presence = DriverPresence::kRunning;
  expected.pid = 812;
  expected.started = status.started;
  expected.station_alive = true;
  expected.station_tick = 5;
  expected.link_up = true;
  expected.server_tick = 7;
  ASSERT_EQ(view.shown.size(), 1u);
  EXPECT_EQ(view.Last(), expected);

  After(TimerMs(kViewerLook));
  viewer->Look();
  EXPECT_EQ(view.shown.size(), 1u) << "nothing changed, nothing shown";

  struct Change {
    const char* what;
    void (*edit)(DriverStatus&);
    void (*expect)(ViewedDriver&);
  } changes[] = {
      {"the link goes down and files wait",
       [](DriverStatus& s) {
         s.server_link = "down";
         s.spool_files = 2;
       },
       [](ViewedDriver& v) {
         v.link_up = false;
         v.spool_waiting = true;
       }},
      {"a denied link is not up", [](DriverStatus& s) { s.server_link = "denied"; }, [](ViewedDriver&) {}},
      {"rescue files wait too",
       [](DriverStatus& s) {
         s.spool_files = 0;
         s.spool_rescue_files = 1;
       },
       [](ViewedDriver&) {}},
      {"no server link at all", [](DriverStatus& s) { s.server_enabled = false; },
       [](ViewedDriver& v) { v.link_up.reset(); }},
      {"the station falls silent, its bar moved on",
       [](DriverStatus& s) {
         s.station_alive = false;
         s.station_tick = 16;
       },
       [](ViewedDriver& v) {
         v.station_alive = false;
         v.station_tick = 16;
       }},
      {"a step out of range is kept in it", [](DriverStatus& s) { s.server_tick = 40; },
       [](ViewedDriver& v) { v.server_tick = 16; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.edit(status);
    change.expect(expected);
    After(1000);
    status.updated = NowSeconds();
    Write(status);
    viewer->Look();
    EXPECT_EQ(view.Last(), expected);
  }
}

TEST_F(DriverViewerTest, LooksAtOnceAndThenOnItsTimerUntilStopped) {
  Write(Running(812));
  MakeViewer();
  viewer->Start();
  EXPECT_EQ(view.shown.size(), 1u);
  ASSERT_EQ(loop.TimerCount(), 1u);
  EXPECT_EQ(loop.Timer(0).PeriodMs(), TimerMs(kViewerLook));
  Append("10.12.2026 09:05:07 Соединение...\n");
  ASSERT_TRUE(loop.Timer(0).Fire());
  EXPECT_EQ(view.TakeLines(), Lines{"10.12.2026 09:05:07 Соединение..."});
  viewer->Stop();
  EXPECT_FALSE(loop.Timer(0).Running());
}

TEST_F(DriverViewerTest, LinesAppearInOrderAndAHalfWrittenLineWaitsForItsEnd) {
  Append("10.12.2026 09:05:07 Соединение...\n10.12.2026 09:05:07 Порт COM5 открыт.\n");
  MakeViewer();
  EXPECT_EQ(LookForLines(), (Lines{"10.12.2026 09:05:07 Соединение...", "10.12.2026 09:05:07 Порт COM5 открыт."}))
      << "a viewer opened later shows what the run has logged";
  Append("10.12.2026 09:05:08 Соединение уст");
  EXPECT_EQ(LookForLines(), Lines{});
  Append("ановлено.\r\n\n");
  EXPECT_EQ(LookForLines(), Lines{"10.12.2026 09:05:08 Соединение установлено."});
  EXPECT_EQ(LookForLines(), Lines{});
}

// The driver's own writer moves the file aside at its bound and at a new
// run; the viewer shows every line once, in order.
TEST_F(DriverViewerTest, AFileMovedAsideIsShownToItsEndBeforeTheNextOne) {
  OperatorLog log(disk, kDir, tick, 100);
  const std::string line_a(39, 'a'), line_b(39, 'b'), line_c(39, 'c'), line_d(39, 'd'), line_e(39, 'e');
  log.Append(line_a);
  MakeViewer();
  EXPECT_EQ(LookForLines(), Lines{line_a});

  log.Append(line_b);
  log.Append(line_c);  // past the bound: a and b are now in operator.log.1
  ASSERT_EQ(disk.Content(Path("operator.log")), line_c + "\n");
  EXPECT_EQ(LookForLines(), (Lines{line_b, line_c}));

  log.Append(line_d);
  log.Begin();  // the next run, which has not logged yet
  ASSERT_EQ(disk.Content(Path("operator.log")), std::nullopt);
  EXPECT_EQ(LookForLines(), Lines{line_d});
  EXPECT_EQ(LookForLines(), Lines{}) << "the moved file is followed until a new one is there";
  log.Append(line_e);
  EXPECT_EQ(LookForLines(), Lines{line_e});
}

// A driver restarted within the second logs what the last run logged first:
// only the status tells the new run's file from the old one.
TEST_F(DriverViewerTest, ANewRunsLogIsShownFromItsStartThoughItReadsLikeTheLast) {
  const std::string line = "10.12.2026 09:05:07 Соединение...";
  OperatorLog log(disk, kDir, tick);
  log.Begin();
  log.Append(line);
  Write(Running(812));
  MakeViewer();
  EXPECT_EQ(LookForLines(), Lines{line});

  running = {900};
  OperatorLog next(disk, kDir, tick);
  next.Begin();
  next.Append(line);
  Write(Running(900));
  EXPECT_EQ(LookForLines(), Lines{line});
}

// A status that cannot be trusted is never shown as current, and one
// that is only being written does not make the driver vanish.
TEST_F(DriverViewerTest, MissingHalfWrittenStaleAndEndedDrivers) {
  MakeViewer();
  EXPECT_EQ(LookForPresence(), DriverPresence::kNotRunning) << "no status file";
  disk.PutDurable(Path("drvvzt.status"), "version=1.0.0.1\npid=812\n");
  EXPECT_EQ(LookForPresence(), DriverPresence::kNotRunning) << "only ever seen half written";

  const DriverStatus first = Running(812);
  Write(first);
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning);
  disk.PutDurable(Path("drvvzt.status"), "version=1.0.0.1\npid=812\nstarted=");
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning) << "half written: the last whole one stands";
  EXPECT_EQ(viewer->Viewed().started, first.started);

  After(kStatusStaleSeconds * 1000 + 1);
  EXPECT_EQ(LookForPresence(), DriverPresence::kNotResponding) << "not rewritten for too long";
  DriverStatus again = Running(812);
  again.started = first.started;
  Write(again);
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning) << "rewritten: it answers again";

  running.erase(812);
  EXPECT_EQ(LookForPresence(), DriverPresence::kNotRunning) << "its process has ended";

  running.insert(900);
  After(5000);
  const DriverStatus next = Running(900);
  Write(next);
  viewer->Look();
  EXPECT_EQ(viewer->Viewed().presence, DriverPresence::kRunning);
  EXPECT_EQ(viewer->Viewed().pid, 900);
  EXPECT_EQ(viewer->Viewed().started, next.started);
}

// Staleness is counted on the viewer's own tick from the age the wall
// clock gave a status when it came: an old status is stale at once, and a
// clock set while both run neither hides a hung driver nor makes a live one
// stale.
TEST_F(DriverViewerTest, StalenessFollowsTheTickNotTheWallClock) {
  DriverStatus old = Running(812);
  old.updated = NowSeconds() - kStatusStaleSeconds - 10;
  Write(old);
  MakeViewer();
  EXPECT_EQ(LookForPresence(), DriverPresence::kNotResponding) << "already too old when first seen";

  wall.AdvanceMs(3'600'000);  // set forward an hour; the driver writes with the same clock
  Write(Running(812));
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning);
  After(kStatusStaleSeconds * 1000 - 1000);
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning);

  wall.AdvanceMs(-7'200'000);  // and back two hours: its next status looks old to nobody
  Write(Running(812));
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning);
  After(kStatusStaleSeconds * 1000 + 1);
  EXPECT_EQ(LookForPresence(), DriverPresence::kNotResponding) << "a hung driver shows however the clock was set";
}

TEST_F(DriverViewerTest, FilesThatCannotBeReadSayWhy) {
  Write(Running(812));
  Append("10.12.2026 09:05:07 Соединение...\n");
  testing::CapturedReports reports;
  faulty.FailEvery("open", ErrorKind::kAccessDenied, Path("drvvzt.status"));
  faulty.FailEvery("open", ErrorKind::kAccessDenied, Path("operator.log"));
  MakeViewer();
  EXPECT_EQ(LookForPresence(), DriverPresence::kUnreadable);
  EXPECT_TRUE(view.TakeLines().empty());
  for (const char* file : {"drvvzt.status", "operator.log"}) {
    const auto lines = reports.Containing(std::string("viewer: ") + file + " not read: ");
    ASSERT_EQ(lines.size(), 1u) << file;
    EXPECT_NE(lines[0].find(Path(file)), std::string::npos) << lines[0];
  }

  faulty.Heal();
  EXPECT_EQ(LookForPresence(), DriverPresence::kRunning);
  EXPECT_EQ(view.TakeLines(), Lines{"10.12.2026 09:05:07 Соединение..."});
}

TEST(DriverViewer, EveryPortMustBeGiven) {
  testing::RecordingViewerView view;
  EXPECT_THROW(DriverViewer(view, ViewerPorts{}), std::invalid_argument);
}

}  // namespace
}  // namespace drvvzt
