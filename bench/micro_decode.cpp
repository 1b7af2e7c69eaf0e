// Micro-benchmarks of the station side: one packet decoded and handed to
// custody (what the thread that reads the station line pays per packet), and
// the outbox's durable writes: events made safe per second, one at a time and
// in batches that share the directory's flush.
#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/station_chain.h"
#include "outbox/outbox.h"
#include "platform/clock.h"
#include "station/event_sink.h"
#include "station/station_event.h"
#include "station/station_packet.h"

namespace {

using namespace drvvzt;

// Advances by a millisecond per reading, as events spread over time would.
class SteppingDateTime final : public DateTimeClock {
public:
  double Now() override { return now_ += 1.0 / 86400000.0; }

private:
  double now_ = 46000.5;
};

// Custody that takes every event at once.
class TakeAllSink final : public EventSink {
public:
  void Accept(const StationEventBytes& record, std::function<void()>) override { bytes_ += record.size(); }
  std::size_t bytes_ = 0;
};

class StillTick final : public TickClock {
public:
  std::uint32_t NowTick() override { return 1000; }
};

class ScratchDir {
public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "drvvzt-bench-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    path_ = buf.data();
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Object 1234 (hex), section 01, class 1301, acknowledged.
StationPacket AlarmPacket() {
  StationPacketFields fields;
  fields.object_number = 0x1234;
  return BuildStationPacket(fields);
}

void BM_DecodeAndHandOver(benchmark::State& state) {
  ScratchDir dir;
  // The decoder looks up [Razdels] in the configuration for every packet.
  std::FILE* ini = std::fopen((dir.path() + "/drvvzt.ini").c_str(), "w");
  std::fputs("[main]\nComPort=COM1\n[Razdels]\n9999_1=1\n", ini);
  std::fclose(ini);

  SteppingDateTime clock;
  TakeAllSink sink;
  StationChainSetup setup;
  setup.start_dir = dir.path();
  setup.send = [](const std::uint8_t*, std::uint32_t n) { return n; };
  setup.redraw_station = [] {};
  StationChain chain(std::move(setup), clock, sink);
  const auto packet = AlarmPacket();
  for (auto _ : state) {
    chain.Deliver(packet.data(), kPacketSize);
  }
  benchmark::DoNotOptimize(sink.bytes_);
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndHandOver)->Unit(benchmark::kMicrosecond);

// The outbox with the link down: every event written to a spool file of its
// own, flushed and named, with one directory flush per batch of range(0).
void BM_OutboxMakesEventsSafe(benchmark::State& state) {
  ScratchDir dir;
  SteppingDateTime clock;
  StillTick tick;
  OutboxSettings settings;
  settings.spool_prefix = dir.path() + "/soob/";
  settings.error_dir = dir.path();
  Outbox outbox(settings, SystemFileSystem(), tick, clock);
  StationEvent event;
  event.ObjectNumber = 41234;
  event.Code = EventCode{4, {'1', '3', '0', '1'}};
  const StationEventBytes record = EncodeStationEvent(event);
  const int batch = static_cast<int>(state.range(0));
  std::size_t safe = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      outbox.Accept(record, [&safe](Safety s) { safe += s == Safety::kOnDisk ? 1 : 0; });
    }
    outbox.DoDiskWork();
  }
  if (safe != static_cast<std::size_t>(state.iterations()) * static_cast<std::size_t>(batch)) {
    state.SkipWithError("an event was not written");
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutboxMakesEventsSafe)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
