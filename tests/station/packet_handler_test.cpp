// One serial delivery: raw log, bookkeeping, decoding, the hand-over to
// custody, and the acknowledgement once custody says the event is safe.
#include "station/packet_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_log.h"
#include "station/event_sink.h"
#include "tests/support/captured_reports.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

namespace fs = std::filesystem;

// Custody that keeps the records and the acknowledgements to give later.
class RecordingSink final : public EventSink {
public:
  // Keeps a copy of the encoded record and the acknowledgement without calling it, so a test can
  // check that nothing reaches the station before AllSafe.
  void Accept(const StationEventBytes& record, std::function<void()> acknowledge) override {
    bodies.emplace_back(record.begin(), record.end());
    acknowledgements.push_back(std::move(acknowledge));
  }
  // The events are safe: the station hears "OK" for each.
  void AllSafe() {
    // A null acknowledgement is skipped; clearing afterwards means a second AllSafe sends nothing
    // more.
    for (auto& acknowledge : acknowledgements) {
      if (acknowledge) acknowledge();
    }
    acknowledgements.clear();
  }
  std::vector<std::vector<std::uint8_t>> bodies;
  std::vector<std::function<void()>> acknowledgements;
};

// Filler '0' everywhere except the flag at offset 2, object "00A1", section "12" and class digits
// "03002A"; with first number 4, object 0xA1 = 161 decodes to 40000 + 161 = 40161.
std::string Packet(char flag) {
  std::string p(kPacketSize, '0');
  p[2] = flag;
  p.replace(8, 4, "00A1");
  p.replace(14, 2, "12");
  p.replace(17, 6, "03002A");
  return p;
}

class PacketHandlerTest : public ::testing::Test {
protected:
  // First number 4, no razdel addend, no shared snapshot; the writer appends to `sent` and reports
  // every byte written, and each redraw is counted.
  PacketHandler MakeHandler(bool log, const std::string& start_dir) {
    return PacketHandler(
        PacketHandlerSettings{log, 4, false, start_dir, nullptr}, clock,
        [this](const std::uint8_t* data, std::uint32_t size) {
          sent.append(reinterpret_cast<const char*>(data), size);
          return size;
        },
        [this] { ++redraws; }, sink);
  }
  void Deliver(PacketHandler& h, const std::string& bytes) {
    h.HandleDelivery(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               static_cast<std::uint32_t>(bytes.size()));
  }

  testing::TempDir dir;
  testing::FakeDateTimeClock clock{46000.25};
  RecordingSink sink;
  std::string sent;
  int redraws = 0;
};

// A '1' flag is counted and handed to custody, a '0' only counted; 37 or 39 bytes are logged but
// neither counted nor handed over.
TEST_F(PacketHandlerTest, DeliveryKinds) {
  struct Case {
    std::string bytes;
    bool counted;
    bool acknowledged;
  } cases[] = {
      {Packet('1'), true, true},
      {Packet('0'), true, false},
      {Packet('1').substr(0, 37), false, false},
      {Packet('1') + "x", false, false},
  };
  for (const auto& c : cases) {
    sink.bodies.clear();
    sent.clear();
    redraws = 0;
    // A fresh handler and a removed log per case, so the log read back holds only this case's
    // delivery; the clock moves on so each case's time differs.
    PacketHandler h = MakeHandler(true, dir.path().string());
    fs::remove(dir.path() / "drvvzt.log");
    clock.AdvanceMs(1000);
    Deliver(h, c.bytes);
    EXPECT_EQ(dir.Read("drvvzt.log"), c.bytes);  // every delivery, whatever it holds
    EXPECT_EQ(h.StationTick(), c.counted ? 1 : 0);
    EXPECT_EQ(redraws, c.counted ? 1 : 0);
    // An uncounted delivery leaves the last packet time at 0.0.
    EXPECT_EQ(h.LastPacketTime(), c.counted ? clock.Now() : 0.0);
    EXPECT_EQ(sent, "") << "not before the event is safe";
    EXPECT_EQ(sink.bodies.size(), c.acknowledged ? 1u : 0u);
    sink.AllSafe();
    EXPECT_EQ(sent, c.acknowledged ? "OK\r\n" : "");
  }
}

TEST_F(PacketHandlerTest, DecodesIntoCurrentEventAndDispatchesIt) {
  PacketHandler h = MakeHandler(false, dir.path().string());
  Deliver(h, Packet('1'));
  EXPECT_EQ(h.CurrentEvent().ObjectNumber, 40161);
  EXPECT_EQ(h.CurrentEvent().Zone, 10);
  EXPECT_EQ(h.CurrentEvent().Time, clock.Now());
  ASSERT_EQ(sink.bodies.size(), 1u);
  // Custody receives exactly the encoded form of the handler's current event.
  const auto expected = EncodeStationEvent(h.CurrentEvent());
  EXPECT_EQ(sink.bodies[0], std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_FALSE(fs::exists(dir.path() / "drvvzt.log"));
}

// drvvzt.ini maps 161_12 to 5, shared.ini to 7, so the result shows which file the handler read.
TEST_F(PacketHandlerTest, RazdelsComeFromTheSharedConfigurationOrStartDir) {
  dir.Write("drvvzt.ini", "[Razdels]\n161_12=5\n");
  dir.Write("shared.ini", "[Razdels]\n161_12=7\n");
  struct Case {
    std::shared_ptr<IniSnapshot> ini;
    std::int32_t object;
  } cases[] = {
      {std::make_shared<IniSnapshot>(dir.File("shared.ini")), 40007},
      {nullptr, 40005},  // the handler's own reading of StartDir/drvvzt.ini
  };
  for (const auto& c : cases) {
    PacketHandlerSettings settings{false, 4, false, dir.path().string(), c.ini};
    // The writer and the redraw are passed as nullptr here; only decoding is checked.
    PacketHandler h(settings, clock, nullptr, nullptr, sink);
    Deliver(h, Packet('1'));
    EXPECT_EQ(h.CurrentEvent().ObjectNumber, c.object);
  }
}

TEST_F(PacketHandlerTest, StationTickWrapsAfterSixteen) {
  PacketHandler h = MakeHandler(false, dir.path().string());
  // Sixteen deliveries count up to 16; the seventeenth wraps the tick to 0.
  for (int i = 0; i < 16; ++i) Deliver(h, Packet('0'));
  EXPECT_EQ(h.StationTick(), 16);
  Deliver(h, Packet('0'));
  EXPECT_EQ(h.StationTick(), 0);
}

TEST_F(PacketHandlerTest, UnwritableRawLogDoesNotStopDecoding) {
  testing::CapturedReports reports;
  // A directory at the log's path makes each attempt to open it fail.
  fs::create_directory(dir.path() / "drvvzt.log");  // cannot be opened as a file
  PacketHandler h = MakeHandler(true, dir.path().string());
  Deliver(h, Packet('1'));
  Deliver(h, Packet('1'));
  sink.AllSafe();
  EXPECT_EQ(sent, "OK\r\nOK\r\n");
  EXPECT_EQ(sink.bodies.size(), 2u);
  // Two failed writes give a single error line: the report comes once per run of failures.
  EXPECT_EQ(dir.Read("error.txt"), ErrorLogLine(20));  // once for the run
  // Standard error says why, beside the code.
  const std::vector<std::string> why = reports.Containing("raw packet log not written: ");
  ASSERT_EQ(why.size(), 1u);
  EXPECT_NE(why[0].find("drvvzt.log"), std::string::npos) << why[0];

  // Removing the directory lets this delivery write the log, which ends the run; the directory
  // made again starts a new run, reported once more.
  fs::remove(dir.path() / "drvvzt.log");
  Deliver(h, Packet('1'));
  fs::remove(dir.path() / "drvvzt.log");
  fs::create_directory(dir.path() / "drvvzt.log");
  Deliver(h, Packet('1'));
  EXPECT_EQ(dir.Read("error.txt"), ErrorLogLine(20) + ErrorLogLine(20));  // a new run
}

}  // namespace
}  // namespace drvvzt
