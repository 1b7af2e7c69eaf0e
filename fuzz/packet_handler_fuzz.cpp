// Fuzz target: one serial delivery of 1-38 arbitrary bytes through the packet
// handler, decoder and the outbox, under settings taken from the input's first
// byte. The handler must never crash, must acknowledge exactly the whole
// packets whose flag is not '0', only once the outbox holds them safe, and
// every acknowledged packet must be in a spool file (unless NotSendToDiskT8
// drops it) and, with the link up, go to the server too.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <functional>
#include <utility>

#include "core/station_chain.h"
#include "fuzz/fuzz_work_dir.h"
#include "outbox/outbox.h"
#include "platform/clock.h"
#include "station/event_sink.h"
#include "station/packet_decoder.h"

namespace {

using namespace drvvzt;

class FixedClock final : public DateTimeClock {
public:
  double Now() override { return 46000.25; }
};

class StillTick final : public TickClock {
public:
  std::uint32_t NowTick() override { return 1000; }
};

// The outbox as the driver wires it; the "OK" is given by the fuzzer once
// the disk work is done.
class OutboxSink final : public EventSink {
public:
  explicit OutboxSink(Outbox& outbox) : outbox_(outbox) {}
  void Accept(const StationEventBytes& record, std::function<void()> acknowledge) override {
    outbox_.Accept(record, [this, acknowledge = std::move(acknowledge)](Safety safety) {
      safety_ = safety;
      acknowledge_ = acknowledge;
    });
  }
  std::optional<Safety> safety_;
  std::function<void()> acknowledge_;

private:
  Outbox& outbox_;
};

// A working directory with a [Razdels] section, made once per process.
const std::string& WorkDir() {
  static const std::string dir = [] {
    const std::string path = drvvzt::fuzz::WorkDir("pkt-fuzz");
    std::FILE* ini = std::fopen((path + "/drvvzt.ini").c_str(), "w");
    if (ini == nullptr) std::abort();
    std::fputs("[Razdels]\n1_1=77\n0_0=-5\n4660_18=2147483647\n65535_99=0x7FFFFFFF\n", ini);
    std::fclose(ini);
    return path;
  }();
  return dir;
}

std::size_t SpoolFileCount(const std::string& dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/spool")) {
    if (entry.path().extension() == ".dd8") ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t config = data[0];
  const std::uint8_t* packet = data + 1;
  const std::size_t packet_size = size - 1 > kPacketSize ? kPacketSize : size - 1;

  const std::string& dir = WorkDir();
  std::filesystem::remove_all(dir + "/spool");

  DriverSettings settings;
  settings.Log = (config & 0x01) != 0;
  settings.Razdel = (config & 0x02) != 0;
  // FirstNumber comes from the configuration file unchecked: any 32-bit value.
  static constexpr std::int32_t kFirstNumbers[] = {4, 0, -1, 99, 214748, -214748, INT32_MAX, INT32_MIN};
  settings.FirstNumber = kFirstNumbers[config >> 5];
  settings.PathForSoob = dir + "/spool/";

  const bool link_up = (config & 0x0C) != 0x0C;
  const bool not_send_to_disk = (config & 0x10) != 0 && !link_up;
  settings.NotSendToDiskT8 = not_send_to_disk;

  FixedClock clock;
  StillTick tick;
  OutboxSettings custody;
  custody.spool_prefix = settings.PathForSoob;
  custody.error_dir = dir;
  custody.drop_while_down = settings.NotSendToDiskT8;
  Outbox outbox(custody, SystemFileSystem(), tick, clock);
  if (link_up) outbox.LinkUp();
  OutboxSink sink(outbox);
  std::size_t acked = 0;
  StationChainSetup setup;
  setup.settings = settings;
  setup.start_dir = dir;
  setup.send = [&](const std::uint8_t* bytes, std::uint32_t n) {
    if (n != 4 || bytes[0] != 'O' || bytes[1] != 'K' || bytes[2] != '\r' || bytes[3] != '\n') std::abort();
    ++acked;
    return n;
  };
  setup.redraw_station = [] {};
  StationChain chain(std::move(setup), clock, sink);
  chain.Deliver(packet, static_cast<std::uint32_t>(packet_size));
  if (acked != 0) std::abort();  // never before the outbox holds it
  outbox.DoDiskWork();
  if (sink.acknowledge_) sink.acknowledge_();

  const bool whole = packet_size == kPacketSize;
  const bool expect_ack = whole && packet[kAckFlagOffset] != '0';
  if (acked != (expect_ack ? 1u : 0u)) std::abort();
  if (expect_ack) {
    const std::size_t spooled = std::filesystem::exists(dir + "/spool") ? SpoolFileCount(dir) : 0;
    if (spooled != (not_send_to_disk ? 0u : 1u)) std::abort();
    const std::optional<OutboxMessage> sent = outbox.Next();
    if (sent.has_value() != link_up) std::abort();
    if (sent && (sent->type != mtStationEvent || sent->body.size() != kStationEventSize)) std::abort();
  }
  if (settings.Log) std::filesystem::remove(dir + "/drvvzt.log");
  return 0;
}
