// The whole driver with its link on, built from fakes only: a station in
// memory on the serial line, a scripted message server, a disk in memory that
// knows what a power cut keeps, hand-driven clocks and a hand-turned event
// loop. What it shows: the station hears "OK" once its event is on disk, the
// file goes once the server has the event, stays while the server's answer is
// missing or in doubt, and reaches the server after all, also from a second
// driver started on what the first one left.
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
#include <string>
#include <thread>
#include <vector>

#include "core/status_file.h"
#include "outbox/message_types.h"
#include "outbox/spool_store.h"
#include "server/server_link.h"
#include "station/station_packet.h"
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

class QuietView final : public DriverView {
public:
  void DrawStation(bool, std::int32_t) override {}
  void DrawServer(bool, std::int32_t) override {}
  void AppendLog(const std::string&) override {}
  void ShowMessage(const std::string&) override {}
  bool AskCloseCode(const std::string&) override { return false; }
  void ShowHealth(bool, std::optional<bool>, bool) override {}
  std::string ChosenPort() override { return ""; }
};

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
  DriverOnFakesTest() { dir.Write("drvvzt.ini", "[main]\nComPort=COM5\nPathForSoob=spool/\n"); }
  ~DriverOnFakesTest() override {
    gate.Open();  // a link thread held by the script must be able to stop
    driver.reset();
  }

  void StartDriver() {
    driver.reset();
    loop = std::make_unique<testing::ManualEventLoop>();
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
    driver = std::make_unique<Driver>(view, std::move(ports));
    driver->Start();
    ASSERT_TRUE(station.IsOpen()) << "the configured port opens on the fake line";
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
  // The objects in the spool files on the disk.
  std::multiset<std::int32_t> OnDisk() const {
    std::multiset<std::int32_t> objects;
    const std::string spool = dir.path().string() + "/spool";
    for (const std::string& name : disk->Names(spool)) {
      if (!name.ends_with(".dd8")) continue;
      const std::optional<std::string> bytes = disk->Content(spool + "/" + name);
      if (!bytes || bytes->size() != kSpoolFileSize) continue;
      objects.insert(testing::ObjectOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()) + kSpoolTypeSize,
                                                 kStationEventSize)));
    }
    return objects;
  }
  bool Registered() const { return driver->Link() != nullptr && driver->Link()->IsRegistered(); }

  testing::TempDir dir;  // drvvzt.ini only: every other file is on the disk in memory
  std::unique_ptr<testing::CrashFileSystem> disk = std::make_unique<testing::CrashFileSystem>();
  testing::FakeTickClock tick{100000};
  testing::FakeDateTimeClock clock;
  testing::FakeWallClock wall;
  testing::ScriptedStation station;
  QuietView view;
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

  // drvvzt.status is on the same disk, and says so too.
  TickAfter(kDriverTickMs);
  const std::optional<std::string> text = disk->Content(dir.path().string() + "/drvvzt.status");
  ASSERT_TRUE(text);
  const DriverStatus status = ParseDriverStatus(*text).status;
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
  TickAfter(kReconnectSpacingMs + 1);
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
  HoldAtTheGate(mtPoll);  // the poll that would restore the pairing waits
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

}  // namespace
}  // namespace drvvzt
