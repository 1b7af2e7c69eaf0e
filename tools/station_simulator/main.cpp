// station_simulator: plays the radio receiving station on a serial line. It
// sends 38-byte station packets built from fields or replayed from a raw
// packet log, reads the driver's acknowledgements and reports how many came
// back and how long they took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/station_line.h"
#include "platform/stop_signals.h"
#include "station/station_packet.h"
#include "tools/lib/command_line.h"
#include "tools/station_simulator/ack_meter.h"

namespace drvvzt::tools {
namespace {

// SIGINT or SIGTERM: the summary is printed and the program ends.
bool Stopped() { return StopSignalReceived(); }

// The usage text, printed on --help; its exit statuses match the returns in Main.
const char kUsage[] =
    "usage: station_simulator (--device PATH | --pty [--link PATH]) [options]\n"
    "\n"
    "Plays the radio receiving station on a serial line: sends 38-byte station\n"
    "packets, reads the \"OK\\r\\n\" acknowledgements and reports their count and\n"
    "latency (from writing a packet's last byte to reading its acknowledgement).\n"
    "Exit status 0 when every packet that asks for one was acknowledged.\n"
    "\n"
    "line:\n"
    "  --device PATH      open a serial device (raw, 9600 bit/s, 8N1)\n"
    "  --pty              make a pseudo-terminal pair and print the path to put\n"
    "                     into [ComPorts] of drvvzt.ini; waits until it is opened\n"
    "  --link PATH        with --pty: also make a symbolic link PATH to it\n"
    "packets (built from fields):\n"
    "  --object N         object number, 0-65535 (decimal or 0x hex; default 1)\n"
    "  --object-step N    add N to the object number for every further packet\n"
    "  --section SS       two section characters (default 01)\n"
    "  --class CCCC       four class characters (default 1301)\n"
    "  --zone-high ZZ     two high zone characters (default 00)\n"
    "  --digit3 N         0-15 (default 1)      --digit5 N   0-9 (default 1)\n"
    "  --no-ack           put '0' in the acknowledgement flag (no answer due)\n"
    "  --replay FILE      send the 38-byte blocks of a raw packet log (drvvzt.log)\n"
    "sending:\n"
    "  --count N          packets to send (default 1; replay: blocks in the file;\n"
    "                     0: until interrupted)\n"
    "  --burst N          packets written back to back per send (default 1)\n"
    "  --rate R           packets per second (default 5)\n"
    "  --interval-ms MS   pause between sends instead of --rate\n"
    "  --pace             real 9600 bit/s pacing, one byte per character time\n"
    "  --ack-wait-ms MS   wait this long for the last acknowledgements (default 1000)\n"
    "  --quiet            no progress messages\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "\n"
    "Options take their value as \"--opt VALUE\" or \"--opt=VALUE\".\n"
    "Exit status: 0 every acknowledgement came back, 1 some did not, 2 usage\n"
    "error, 66 the device or replay file cannot be read, 71 no pseudo-terminal,\n"
    "73 the link cannot be made.\n";

// Parsed settings; the defaults here are the ones the usage text names.
struct Options {
  std::string device;
  bool pty = false;
  std::string link;
  StationPacketFields fields;
  long object_step = 0;
  std::string replay;
  // An empty count means one packet, or one pass over the replay blocks. An explicit 0 means
  // sending continues until interrupted.
  std::optional<long> count;
  long burst = 1;
  double rate = 5.0;
  // When present, this replaces the interval derived from rate.
  std::optional<long> interval_ms;
  bool pace = false;
  long ack_wait_ms = 1000;
  bool quiet = false;
};

constexpr char kProgram[] = "station_simulator";

// Ids shared by kOptions, kNumberRanges and the switch in Parse.
enum OptionId {
  kHelp,
  kVersion,
  kDevice, kPty, kLink, kObject, kObjectStep, kSection, kClass, kZoneHigh, kDigit3, kDigit5,
  kNoAck, kReplay, kCount, kBurst, kRate, kIntervalMs, kPace, kAckWaitMs, kQuiet,
};

const KnownOption kOptions[] = {
    {kHelp, "help", 'h', false},
    {kVersion, "version", 0, false},
    {kDevice, "device", 0, true},
    {kPty, "pty", 0, false},
    {kLink, "link", 0, true},
    {kObject, "object", 0, true},
    {kObjectStep, "object-step", 0, true},
    {kSection, "section", 0, true},
    {kClass, "class", 0, true},
    {kZoneHigh, "zone-high", 0, true},
    {kDigit3, "digit3", 0, true},
    {kDigit5, "digit5", 0, true},
    {kNoAck, "no-ack", 0, false},
    {kReplay, "replay", 0, true},
    {kCount, "count", 0, true},
    {kBurst, "burst", 0, true},
    {kRate, "rate", 0, true},
    {kIntervalMs, "interval-ms", 0, true},
    {kPace, "pace", 0, false},
    {kAckWaitMs, "ack-wait-ms", 0, true},
    {kQuiet, "quiet", 0, false},
};

// Ranges of the numeric options: {id, low, high, base}.
struct NumberRange {
  // This is the OptionId that the range applies to.
  int id;
  long low, high;
  // Base 0 is used only for the object number and the object step, matching the usage's "decimal
  // or 0x hex". Every other number is read as decimal.
  int base;
};
constexpr NumberRange kNumberRanges[] = {
    {kObject, 0, 65535, 0},        {kObjectStep, 0, 65535, 0}, {kDigit3, 0, 15, 10},
    {kDigit5, 0, 9, 10},           {kCount, 0, 100000000, 10}, {kBurst, 1, 10000, 10},
    {kIntervalMs, 0, 3600000, 10}, {kAckWaitMs, 0, 3600000, 10},
};

// Stores a numeric option's value; false when it is malformed or out of range.
bool SetNumber(int id, const char* text, Options& o) {
  // The table is searched linearly by id. An id with no entry, such as a flag or --rate, falls
  // through to return false.
  for (const NumberRange& r : kNumberRanges) {
    if (r.id != id) continue;
    long long parsed = 0;
    if (!ParseLong(text, r.low, r.high, parsed, r.base)) return false;
    const long n = static_cast<long>(parsed);  // every range fits 32 bits
    switch (id) {
      // The ranges make these narrowing casts exact: objects are 0-65535 for uint16, and digit3
      // and digit5 are at most 15.
      case kObject: o.fields.object_number = static_cast<std::uint16_t>(n); break;
      case kObjectStep: o.object_step = n; break;
      case kDigit3: o.fields.digit3 = static_cast<std::uint8_t>(n); break;
      case kDigit5: o.fields.digit5 = static_cast<std::uint8_t>(n); break;
      case kCount: o.count = n; break;
      case kBurst: o.burst = n; break;
      case kIntervalMs: o.interval_ms = n; break;
      case kAckWaitMs: o.ack_wait_ms = n; break;
    }
    return true;
  }
  return false;
}

bool SetRate(const char* text, Options& o) {
  char* end = nullptr;
  const double rate = std::strtod(text, &end);
  // This rejects empty text, trailing characters (e.g. "5x" stops at 'x'), zero, negatives, NaN
  // (because !(rate > 0) is true for it) and anything above 1e6.
  if (end == text || *end != '\0' || !(rate > 0) || rate > 1e6) return false;
  o.rate = rate;
  return true;
}

// Fills options from argv. Nothing to stop for: -1; otherwise the exit status
// (0 after --help or --version, kExitUsage after a usage error).
int Parse(int argc, char** argv, Options& o) {
  // Options are applied in order, so a repeated option keeps its last value.
  const CommandLineWords words = ReadCommandLine(argc, argv, kOptions);
  for (const GivenOption& option : words.options) {
    const char* value = option.value.c_str();
    switch (option.id) {
      // Help and version return before the usage problem and the consistency checks below are
      // looked at.
      case kHelp: std::fputs(kUsage, stdout); return 0;
      case kVersion: return PrintVersion(kProgram);
      case kPty: o.pty = true; break;
      case kNoAck: o.fields.acknowledge = false; break;
      case kPace: o.pace = true; break;
      case kQuiet: o.quiet = true; break;
      case kDevice: o.device = option.value; break;
      case kLink: o.link = option.value; break;
      case kReplay: o.replay = option.value; break;
      case kSection: o.fields.section = option.value; break;
      case kClass: o.fields.class_chars = option.value; break;
      case kZoneHigh: o.fields.zone_high = option.value; break;
      case kRate:
        if (!SetRate(value, o)) return BadValue(kProgram, "--rate", value);
        break;
      default:
        // Every numeric option goes through SetNumber. The spelled form puts the option into the
        // error message as the user typed it.
        if (!SetNumber(option.id, value, o)) return BadValue(kProgram, option.spelled.c_str(), value);
        break;
    }
  }
  if (!words.problem.empty()) return UsageError(kProgram, words.problem);
  if (!words.operands.empty()) {
    return UsageError(kProgram, "unexpected argument '" + words.operands.front() + "'");
  }
  // This comparison is true both when both are given (true == true) and when neither is given
  // (false == false), so exactly one line source passes.
  if (o.pty == !o.device.empty()) return UsageError(kProgram, "give exactly one of --device PATH and --pty");
  if (!o.link.empty() && !o.pty) return UsageError(kProgram, "--link needs --pty");
  // -1 tells Main to go on, because Main only returns on status >= 0.
  return -1;
}

// The packets to cycle through: the blocks of a log, or one built from fields.
bool LoadReplay(const std::string& path, std::vector<StationPacket>& packets) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only whole blocks are taken. A file of two and a half blocks yields two packets, and the half
  // block is reported below.
  for (std::size_t at = 0; at + kPacketSize <= content.size(); at += kPacketSize) {
    StationPacket packet;
    std::memcpy(packet.data(), content.data() + at, kPacketSize);
    packets.push_back(packet);
  }
  if (content.size() % kPacketSize != 0)
    std::fprintf(stderr, "%s: %zu trailing bytes ignored\n", path.c_str(),
                 content.size() % kPacketSize);
  // A file shorter than one block counts as unreadable, and Main exits with 66.
  if (packets.empty()) {
    std::fprintf(stderr, "%s: no complete packet\n", path.c_str());
    return false;
  }
  return true;
}

// Drives the send and read loop and keeps references to the options and the line, so both must
// outlive Run. meter_ matches the acknowledgements that come back to the packets sent.
class Simulator {
public:
  Simulator(const Options& options, StationLine& line) : o_(options), line_(line) {}

  bool Run(const std::vector<StationPacket>& replay) {
    using Clock = AckMeter::Clock;
    // Without --count, a replay is sent once through its blocks and built packets are sent once.
    // An explicit 0 runs until a signal arrives.
    const long count = o_.count.value_or(replay.empty() ? 1 : static_cast<long>(replay.size()));
    // The interval spans a whole burst, so the average stays at rate. With burst 4 and rate 5 it
    // is 800000 µs. The optional is tested for presence, so --interval-ms 0 means no pause at all.
    const auto interval = std::chrono::microseconds(
        o_.interval_ms ? *o_.interval_ms * 1000
                       : static_cast<long>(1e6 * static_cast<double>(o_.burst) / o_.rate));
    // next_send advances by a fixed interval from the start, so slow reads do not add drift. When
    // sending falls behind, ReadUntil makes a non-blocking read and the loop catches up.
    auto next_send = Clock::now();
    long sent = 0;
    while (!Stopped() && (count == 0 || sent < count)) {
      if (!WaitForPeer()) break;
      // Waiting for the next send time is done by reading acknowledgements, so none are missed
      // while idle.
      if (!ReadUntil(next_send)) break;
      // Within a burst the count and the stop signal are still honoured, so the last burst may be
      // partial.
      for (long b = 0; b < o_.burst && (count == 0 || sent < count) && !Stopped(); ++b) {
        // Replay blocks are cycled by index: 3 blocks with count 7 send blocks 0,1,2,0,1,2,0.
        StationPacket packet = replay.empty() ? Built(sent) : replay[sent % replay.size()];
        if (!line_.Write(packet.data(), packet.size(), o_.pace, Stopped)) {
          if (!Stopped()) std::fprintf(stderr, "write failed: the line is gone\n");
          return Finish(sent);
        }
        // Only packets whose flag is not '0' expect an answer. The time is taken after Write
        // returns, which is where latency starts.
        if (packet[kAckFlagOffset] != '0') meter_.Expect(Clock::now());
        ++sent;
      }
      next_send += interval;
    }
    // The last acknowledgements are still on their way.
    auto deadline = Clock::now() + std::chrono::milliseconds(o_.ack_wait_ms);
    while (!Stopped() && meter_.Pending() > 0 && Clock::now() < deadline)
      if (!ReadUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)))) break;
    return Finish(sent);
  }

private:
  StationPacket Built(long index) const {
    StationPacketFields f = o_.fields;
    // Each further packet adds one step, and the uint16 cast wraps: base 65530, step 10, index 1
    // gives 65540, stored as 4.
    f.object_number = static_cast<std::uint16_t>(f.object_number + index * o_.object_step);
    return BuildStationPacket(f);
  }

  // A pseudo-terminal is useless until the driver opens its slave.
  bool WaitForPeer() {
    // A device line, or a pty already opened by the peer, needs no wait.
    if (!line_.IsPty() || line_.PeerPresent()) return true;
    if (!o_.quiet) std::fprintf(stderr, "waiting for the driver to open the line...\n");
    // This polls every 50 ms and can only be left early by a stop signal.
    while (!Stopped() && !line_.PeerPresent())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!o_.quiet && !Stopped()) std::fprintf(stderr, "line opened\n");
    return !Stopped();
  }

  // Reads acknowledgements until `until`; false when interrupted.
  bool ReadUntil(AckMeter::Clock::time_point until) {
    using Clock = AckMeter::Clock;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // Remaining time is truncated to whole milliseconds. With less than 1 ms left the read does
      // not block, and the loop repeats until the clock passes until.
      int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      std::uint8_t buffer[256];
      long n = line_.Read(buffer, sizeof buffer, wait);
      // On a stop, bytes read in this pass are not fed to the meter.
      if (Stopped()) return false;
      if (n > 0) meter_.Feed(buffer, static_cast<std::size_t>(n), Clock::now());
      // A negative count means the peer closed the line. A device line ends the run, while a pty
      // waits for the peer to reopen it.
      if (n < 0) {
        // The driver closed the port; a pty waits for it to come back.
        if (!line_.IsPty()) return false;
        if (!WaitForPeer()) return false;
      }
      if (Clock::now() >= until) return true;
    }
  }

  bool Finish(long sent) {
    std::printf("%s\n", meter_.Summary(static_cast<std::size_t>(sent)).c_str());
    std::fflush(stdout);
    // Success requires that nothing is still pending and that every expected acknowledgement
    // arrived.
    return meter_.Pending() == 0 && meter_.Acknowledged() == meter_.Expected();
  }

  const Options& o_;
  StationLine& line_;
  AckMeter meter_;
};

int Main(int argc, char** argv) {
  Options options;
  // Parse returns -1 to continue; any other value is already the exit status.
  if (const int status = Parse(argc, argv, options); status >= 0) return status;
  std::vector<StationPacket> replay;
  // The replay is loaded before the line is opened, so an unreadable file exits with 66 without
  // touching the line.
  if (!options.replay.empty() && !LoadReplay(options.replay, replay)) return 66;
  // Signals are installed before the line is set up, so an interrupt while waiting for the driver
  // still ends with a summary.
  InstallStopSignals();

  StationLine line;
  std::string error;
  if (options.pty) {
    std::string slave;
    if (!line.CreatePty(slave, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 71;
    }
    std::string shown = slave;
    if (!options.link.empty()) {
      std::error_code ec;
      // An existing path would make create_symlink fail, so it is removed first. The error code
      // from the removal is ignored because create_symlink overwrites ec.
      std::filesystem::remove(options.link, ec);
      std::filesystem::create_symlink(slave, options.link, ec);
      if (ec) {
        std::fprintf(stderr, "%s: %s\n", options.link.c_str(), ec.message().c_str());
        return 73;
      }
      shown = options.link;
    }
    // The link path, when one was made, is what the ini line should name, since it stays the same
    // while the pty path may change between runs.
    std::printf("line %s\nput into drvvzt.ini:\n[ComPorts]\nCOM1=%s\n", slave.c_str(), shown.c_str());
    std::fflush(stdout);
  } else if (!line.OpenDevice(options.device, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 66;
  }
  // The Simulator lives only for this call, during which options and line are both alive.
  bool all_acknowledged = Simulator(options, line).Run(replay);
  // The link is removed after every run, whatever its outcome.
  if (!options.link.empty()) {
    std::error_code ec;
    std::filesystem::remove(options.link, ec);  // gone already is as good
  }
  return all_acknowledged ? 0 : 1;
}

}  // namespace
}  // namespace drvvzt::tools

// All the work is in Main, which returns the exit status.
int main(int argc, char** argv) { return drvvzt::tools::Main(argc, argv); }
