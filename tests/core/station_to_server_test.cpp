// The whole road of one station packet: the test line (a pseudo-terminal;
// under Wine a COM port leading to one), serial component,
// the driver's station chain, the outbox on a real disk (its disk work done
// by the test), link thread (stepped), emulator; and a spool file while the
// link is down.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/station_chain.h"
#include "outbox/outbox.h"
#include "server/server_link.h"
#include "station/serial_port.h"
#include "tests/support/fake_clock.h"
#include "tests/support/link_doubles.h"
#include "platform/serial_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_line.h"
#include "tools/lib/message_server_emulator.h"
#include "tools/lib/station_packet.h"
#include "tests/support/manual_poll_timer.h"

namespace drvvzt {
namespace {

using namespace std::chrono_literals;

// Custody as the driver wires it, with the acknowledgements kept for the
// test to give on its own thread once the outbox says the event is safe.
class OutboxSink final : public EventSink {
public:
  explicit OutboxSink(Outbox& outbox) : outbox_(outbox) {}
  void Accept(const StationEventBytes& record, std::function<void()> acknowledge) override {
    outbox_.Accept(record, [this, acknowledge = std::move(acknowledge)](Safety) { safe_.push_back(acknowledge); });
  }
  // The disk work, then the "OK"s of the events it made safe.
  void Settle() {
    outbox_.DoDiskWork();
    for (auto& acknowledge : std::exchange(safe_, {})) acknowledge();
  }

private:
  Outbox& outbox_;
  std::vector<std::function<void()>> safe_;
};

TEST(StationToServer, PacketReachesTheServerWhileUpAndASpoolFileWhileDown) {
  testing::TempDir dir;
  testing::TestLine line;
  ASSERT_TRUE(line.ok());
  tools::MessageServerEmulator emulator;
  ASSERT_TRUE(emulator.Start());
  dir.Write("drvvzt.ini", "[ServerHost]\nPort=" + std::to_string(emulator.Port()) +
                              "\n[ComPorts]\nCOM5=" + line.DevicePath() + "\n");
  const std::string spool_dir = dir.path().string() + "/spool/";
  std::filesystem::create_directory(spool_dir);

  testing::FakeTickClock tick{100000};
  testing::FakeDateTimeClock clock;
  ManualPollTimer timer;
  auto owned_device = std::make_unique<SerialDevice>();
  const SerialDevice& device = *owned_device;  // the port's, asked what it holds
  SerialPort port(timer, tick, std::make_shared<IniSnapshot>(dir.File("drvvzt.ini")), std::move(owned_device));
  port.SetPortName("COM5");
  port.SetHwFlow(hfNONE);
  port.SetPacketSize(38);
  port.SetPacketTimeout(100);
  port.SetPacketMode(pmPass);
  port.SetPollingDelay(5);

  testing::FixedHost host{"COM5"};
  testing::RecordingReports reports;
  OutboxSettings custody;
  custody.spool_prefix = spool_dir;
  custody.error_dir = dir.path().string();
  Outbox outbox(custody, SystemFileSystem(), tick, clock);
  OutboxSink sink(outbox);
  StationChainSetup setup;
  setup.start_dir = dir.path().string();
  setup.send = [&](const std::uint8_t* data, std::uint32_t size) { return port.SendData(data, size); };
  setup.redraw_station = [] {};
  StationChain chain(std::move(setup), clock, sink);
  ServerLinkOptions options;
  options.ini = std::make_shared<IniSnapshot>(dir.File("drvvzt.ini"));
  ServerLink link(host, reports, outbox, MakeServerTransport(tick), tick, clock, options);
  link.PrepareRun();
  port.OnReceivePacket = [&](SerialPort&, const std::uint8_t* packet, std::uint32_t size) {
    chain.Deliver(packet, size);
  };
  ASSERT_TRUE(port.Connect());

  auto deliver = [&](std::uint16_t object) {
    tools::StationPacketFields fields;
    fields.object_number = object;
    const std::string text = tools::StationPacketText(fields);
    const std::size_t queued = testing::QueuedFor(line, device);
    ASSERT_TRUE(line.Send(text));
    ASSERT_TRUE(testing::WaitQueuedFor(line, device, queued + text.size()));
    timer.Fire();
    EXPECT_EQ(line.Drain(0), "") << "no OK before the event is on disk";
    sink.Settle();
    EXPECT_EQ(line.Receive(4, 2000), "OK\r\n");
  };

  link.LinkStep();  // connect
  for (int i = 0; i < 4; ++i) link.LinkStep();
  ASSERT_TRUE(emulator.WaitForMessageCount(4, 2s));

  deliver(0x0123);
  link.LinkStep();
  ASSERT_TRUE(emulator.WaitForMessageCount(5, 2s));
  outbox.DoDiskWork();  // the write-ahead file goes once the server has the event
  const tools::ReceivedMessage event = emulator.Messages()[4];
  EXPECT_EQ(event.type, mtStationEvent);
  EXPECT_EQ(kTransportHeaderSize + event.message.size(), 61u);
  const StationEventBytes record = EncodeStationEvent(chain.Handler().CurrentEvent());
  EXPECT_EQ(event.body, Bytes(record.begin(), record.end()));
  EXPECT_TRUE(std::filesystem::is_empty(spool_dir));

  // The server orders a disconnection; the next packet goes to disk.
  emulator.AnswerNextWith(mtDisconnect);
  tick.Advance(501);
  link.LinkStep();
  ASSERT_FALSE(link.IsLinkUp());
  deliver(0x0456);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spool_dir)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".dd8");
    EXPECT_EQ(std::filesystem::file_size(entry.path()), kSpoolFileSize);
  }
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(emulator.MessageCount(), 6u) << "nothing more went to the server";
  port.Disconnect();
}

}  // namespace
}  // namespace drvvzt
