// The driver assembled from its ports; see driver.h.
#include "core/driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <stdexcept>
#include <utility>

#include "core/exit_status.h"
#include "core/operator_texts.h"
#include "platform/datetime.h"
#include "platform/error_log.h"
#include "platform/serial_port_names.h"
#include "platform/work_files.h"
#include "server/server_link.h"
#include "server/wire_format.h"
#include "station/serial_port.h"

namespace drvvzt {
namespace {

// Seeded afresh at every start from the system's entropy and the clocks, so
// that two starts do not share a code (the clocks alone would still differ
// when the entropy source is missing).
std::array<unsigned, 2> CodeSeedEntropy() {
  try {
    std::random_device entropy;
    return {entropy(), entropy()};
  } catch (...) {
    ReportCaught(Severity::kWarning, "close code seeded from the clocks alone, no entropy source");
    return {0, 0};
  }
}

std::unique_ptr<SerialPort> MakeSerialComponent(PollTimer& poll, TickClock& tick, const SerialLineFactory& line) {
  auto serial = std::make_unique<SerialPort>(poll, tick, nullptr, line ? line() : nullptr);
  serial->SetPortName(std::string(kDeviceNamespacePrefix) + "COM1");
  serial->SetHwFlow(hfNONE);
  serial->SetPacketSize(kPacketSize);
  serial->SetPacketTimeout(100);
  serial->SetPacketMode(pmPass);
  serial->SetPollingDelay(5);
  serial->SetOutputTimeout(80);
  return serial;
}

// A driver is never half built: a port left out is named at once.
DriverPorts Checked(DriverPorts ports) {
  const std::pair<bool, const char*> required[] = {
      {ports.loop != nullptr, "loop"},       {ports.fs != nullptr, "fs"},
      {ports.tick != nullptr, "tick"},       {ports.clock != nullptr, "clock"},
      {static_cast<bool>(ports.wall_clock), "wall_clock"},
      {static_cast<bool>(ports.serial_line), "serial_line"},
      {static_cast<bool>(ports.transport), "transport"},
  };
  for (const auto& [given, name] : required) {
    if (!given) throw std::invalid_argument(std::string("driver port not given: ") + name);
  }
  return ports;
}

}  // namespace

Driver::Driver(DriverView& view, DriverPorts ports)
    : view_(view),
      ports_(Checked(std::move(ports))),
      clock_(*ports_.clock),
      tick_(*ports_.tick),
      serial_poll_(ports_.loop->NewTimer()),
      tick_timer_(ports_.loop->NewTimer()),
      serial_(MakeSerialComponent(*serial_poll_, tick_, ports_.serial_line)),
      schedule_(*tick_timer_, tick_),
      watchdog_(tick_),
      status_(*ports_.fs, ports_.work_dir, ports_.wall_clock, tick_),
      operator_log_(*ports_.fs, ports_.work_dir, tick_),
      ports_ops_(view_, *serial_, tick_,
                 PortPlace{ports_.work_dir, ports_.fs, ports_.tty_tables, ports_.device_dir},
                 PortHooks{[this](const std::string& text) { PostLogText(text); },
                           [this](const std::string& port, bool open) { return SendPortState(port, open); },
                           [this] { schedule_.Soon(); }}) {
  serial_->OnReceivePacket = [this](SerialPort&, const std::uint8_t* packet, std::uint32_t size) {
    OnDelivery(packet, size);
  };
}

Driver::~Driver() { Shutdown(); }

// ---- Start-up ------------------------------------------------------------------

void Driver::Start() {
  // Before any line of this run: a viewer tells the runs apart by their files.
  operator_log_.Begin();
  start_time_ = clock_.Now();
  status_.Started();
  MakeCloseCode();
  // One snapshot of drvvzt.ini for every section read while running; the port
  // map is among them from the first scan on.
  ini_ = std::make_shared<IniSnapshot>(WorkFilePath(ports_.work_dir, kIniFileName), ports_.wall_clock);
  ports_ops_.SetPortMap(ini_);
  ports_ops_.Rescan();
  // [main] comes from the snapshot's first reading, the one the scan mapped
  // its ports by: a file that cannot be used gives the defaults once, with
  // its cause, reported by the one object that watches the file from then on.
  settings_ = ReadDriverSettings(*ini_->Current());
  ports_ops_.SetComPort(settings_.ComPort);
  watchdog_.SetInterval(settings_.Attention);
  CreateCustody();
  CreateStationChain();
  ports_ops_.OpenConfiguredPort();
  CreateServerLink();
  view_.ShowStartUp(close_code_, clock_.Now(), settings_.SendT7);
  // drvvzt.status exists once start-up is done, so a check made as soon as a
  // service manager hears "ready" finds this run's facts, not the last run's.
  WriteStatus();
  schedule_.Start([this] { Tick(); });
}

void Driver::ShowStartUpMessage() {
  const std::string message = ports_ops_.TakeStartUpMessage();
  if (!message.empty()) view_.ShowMessage(message);
}

void Driver::MakeCloseCode() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  const auto mono = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::array<unsigned, 2> entropy = CodeSeedEntropy();
  std::seed_seq seed{entropy[0], entropy[1], static_cast<unsigned>(tick_.NowTick()),
                     static_cast<unsigned>(wall), static_cast<unsigned>(wall >> 32),
                     static_cast<unsigned>(mono)};
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> draw(0, 89998);
  close_code_ = std::to_string(draw(generator) + 10000);
  ports_ops_.SetCloseCode(close_code_);
}

// The outbox first finishes what a crash left, then its disk worker runs.
void Driver::CreateCustody() {
  OutboxSettings custody;
  custody.spool_prefix = SpoolPrefixIn(ports_.work_dir, settings_.PathForSoob);
  custody.rescue_prefix = WorkFilePath(ports_.work_dir, kRescueDirName) + "/";
  custody.error_dir = ports_.work_dir;
  custody.server_link = settings_.SendT8;
  custody.drop_while_down = settings_.NotSendToDiskT8;
  outbox_ = std::make_unique<Outbox>(std::move(custody), *ports_.fs, tick_, clock_);
  outbox_->SetOnSetAside([this](const std::string& path) { PostLogText(texts::kSpoolFileSetAside + path); });
  outbox_->Recover();
  outbox_worker_ = std::make_unique<OutboxWorker>(*outbox_);
  outbox_worker_->Start();
  status_.NoteSpool(outbox_->Status());
}

// The station chain and the server link (not yet running), in the order they
// depend on each other.
void Driver::CreateStationChain() {
  StationChainSetup setup;
  setup.settings = settings_;
  setup.start_dir = ports_.work_dir;
  setup.ini = ini_;
  setup.fs = ports_.fs;
  setup.send = [this](const std::uint8_t* data, std::uint32_t size) { return serial_->SendData(data, size); };
  setup.redraw_station = [this] { DrawStation(); };
  chain_ = std::make_unique<StationChain>(std::move(setup), clock_, *this);
  if (settings_.SendT8) {
    ServerLinkOptions options;
    options.post = [this](std::function<void()> call) { Post(std::move(call)); };
    options.ini = ini_;
    link_ = std::make_unique<ServerLink>(*this, *this, *outbox_, ports_.transport(tick_), tick_, clock_,
                                         std::move(options));
  }
  chain_->Handler().SetLastPacketTime(start_time_);
  watchdog_.Restart();
}

void Driver::CreateServerLink() {
  if (!link_) return;
  link_->Start();
  DrawServer();
}

// The outbox tells when an event is safe, from its disk worker; the station
// hears "OK" on this thread, after whatever runs now. An event nothing could
// keep is not acknowledged: the station may send it again.
void Driver::Accept(const StationEventBytes& record, std::function<void()> acknowledge) {
  outbox_->Accept(record, [this, acknowledge = std::move(acknowledge)](Safety safety) {
    if (safety == Safety::kLost || !acknowledge) return;
    Post(acknowledge);
  });
}

// ---- Shut-down ---------------------------------------------------------------

// The link thread reads the driver's state, so it is stopped first; then the
// disk worker, and the outbox does its last disk work itself: pending writes,
// and the events held in memory tried once more, so an accepted close loses
// nothing a disk can take.
void Driver::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  schedule_.Stop();
  if (link_) link_->Stop();
  if (outbox_worker_) outbox_worker_->Stop();
  if (outbox_) outbox_->Shutdown();
  ports_ops_.Release();
}

void Driver::Close() { ports_ops_.Close(); }

bool Driver::RecordsLost() const { return outbox_ && outbox_->Status().lost > 0; }

int Driver::ExitStatus() const { return RecordsLost() ? kExitRecordsLost : kExitNothingLost; }

// ---- The tick -----------------------------------------------------------------

void Driver::Tick() {
  try {
    // Events held in memory to disk, failed deletes again, the spool listed
    // and counted: the outbox decides what is due.
    if (outbox_) outbox_->Tick();
  } catch (...) {
    outbox_failures_.Caught();
  }
  StationWatchdog();
  ports_ops_.RetryIfDue();
  if (outbox_) status_.NoteSpool(outbox_->Status());
  WriteStatus();
  PlanNextTick();
}

// The earliest of what falls due while nothing is under way: the outbox's
// spool count, the start-up retry, and just past the moment the watchdog's
// verdict turns, on the same tick.
void Driver::PlanNextTick() {
  // Events only memory holds keep the pace also while the disk worker is
  // trying them (the outbox's queue of them is empty for that moment).
  const bool busy = (outbox_ && (outbox_->Busy() || outbox_->Status().memory > 0)) ||
                    (link_ && link_->IsLinkUp() && !link_->IsRegistered());
  TickSpan due = outbox_ ? outbox_->UntilListingDue() : kDriverIdleTick;
  due = std::min(due, ports_ops_.UntilRetry());
  if (watchdog_.Alive()) due = std::min(due, watchdog_.UntilSilent());
  schedule_.Plan(busy, due);
}

void Driver::StationWatchdog() {
  try {
    if (watchdog_.Judge()) DrawStation();
  } catch (...) {
    watchdog_failures_.Caught();
    ReportErrorCode(*ports_.fs, ports_.work_dir, kErrorWatchdog);
  }
  view_.ShowHealth(watchdog_.Alive(), LinkUp(), status_.SpoolWaiting());
}

void Driver::DrawStation() { view_.DrawStation(watchdog_.Alive(), StationTick()); }

void Driver::DrawServer() {
  if (link_) view_.DrawServer(server_link_state_ == LinkState::kUp, server_tick_);
}

double Driver::LastPacketTime() const { return chain_ ? chain_->Handler().LastPacketTime() : start_time_; }

std::int32_t Driver::StationTick() const { return chain_ ? chain_->Handler().StationTick() : 0; }

std::optional<bool> Driver::LinkUp() const {
  if (!link_) return std::nullopt;
  return link_->IsLinkUp();
}

// ---- Deliveries ------------------------------------------------------------------

// A whole packet is what the handler counts as a sign of life too.
void Driver::OnDelivery(const std::uint8_t* packet, std::uint32_t size) {
  if (size != kPacketSize) watchdog_.FragmentSeen();
  if (chain_) {
    if (size == kPacketSize && packet != nullptr) watchdog_.PacketSeen();
    chain_->Deliver(packet, size);
  }
  schedule_.Soon();
}

// ---- The server link ---------------------------------------------------------------

// Queued whether or not the link is up; without a link thread there is nobody
// to tell. False when the message could not be queued.
bool Driver::SendPortState(const std::string& port, bool open) {
  if (!link_) return true;
  try {
    return link_->PutMessage(mtPortState, PortStateBody(port, open));
  } catch (...) {
    ReportCaught(Severity::kError, "port state not queued for the server");
    return false;
  }
}

void Driver::LogLine(LinkLogLine line, double at) { AppendLogLine(at, std::string(texts::LinkLogText(line))); }

// One dated line of the operator's log, also on standard error and in
// operator.log.
void Driver::AppendLogLine(double at, const std::string& text) {
  const std::string line = FormatDateTime(at) + " " + text;
  view_.AppendLog(line);
  Report(Severity::kInfo, "log: " + line);
  operator_log_.Append(line);
}

void Driver::StepServerTick(LinkState state) {
  if (state != server_link_state_) schedule_.Soon();
  server_link_state_ = state;
  server_tick_ = server_tick_ >= kIndicatorTickLimit ? 0 : server_tick_ + 1;
  DrawServer();
  view_.ShowHealth(watchdog_.Alive(), state == LinkState::kUp, status_.SpoolWaiting());
}

// Lines from the outbox and the port operations are dated here and
// appended on the loop's thread, after what is running now.
void Driver::PostLogText(const std::string& text) {
  Post([this, text, at = clock_.Now()] { AppendLogLine(at, text); });
}

void Driver::Post(std::function<void()> call) { ports_.loop->Post(std::move(call)); }

// ---- drvvzt.status -------------------------------------------------------------

void Driver::WriteStatus() {
  try {
    status_.Update(CurrentFacts());
  } catch (...) {
    // The status file is for onlookers; the driver goes on without it.
    status_failures_.Caught();
  }
}

StatusFacts Driver::CurrentFacts() {
  StatusFacts facts;
  if (ini_) {
    // Looked at here too, so the key follows the file while nothing else reads
    // it (no packets, the link up); a look is a stat at most every 100 ms.
    (void)ini_->Current();
    if (const auto error = ini_->LastError()) facts.config_error = error->Text();
  }
  facts.station_port = ComPort();
  facts.station_device = serial_->LineUp() ? serial_->DevicePath() : std::string();
  facts.station_open = PortOpen();
  if (chain_ && LastPacketTime() != start_time_) {
    facts.station_last_packet =
        status_.NowSeconds() - static_cast<std::int64_t>((clock_.Now() - LastPacketTime()) * 86400.0);
  }
  facts.station_alive = watchdog_.HeardWithinInterval();
  facts.station_fragments = watchdog_.Fragments();
  facts.station_tick = StationTick();
  if (link_) {
    StatusFacts::Link link;
    link.address = link_->ServerAddress();
    link.state = link_->IsDenied() ? "denied" : link_->IsLinkUp() ? "up" : "down";
    link.registered = link_->IsLinkUp() && link_->IsRegistered();
    link.tick = server_tick_;
    facts.link = link;
  }
  if (outbox_) facts.spool = outbox_->Status();
  return facts;
}

}  // namespace drvvzt
