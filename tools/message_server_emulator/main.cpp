// message_server_emulator: a stand-in message server for checking drivers.
// Serves every driver that connects, prints every message it receives, decoded
// and marked with its connection; the reply policy can be changed while it runs
// by commands on standard input ("help" lists them).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/command_line.h"
#include "platform/stop_signals.h"
#include "tools/lib/command_line.h"
#include "tools/lib/message_server_emulator.h"

namespace {

using drvvzt::tools::ConnectionInfo;
using drvvzt::tools::EmulatorPolicy;
using drvvzt::tools::MessageServerEmulator;
using drvvzt::tools::ReceivedMessage;
using drvvzt::tools::ReplyMode;

// Lines come both from the main thread and, through the observers, from the emulator's serving
// thread; the lock keeps them from interleaving, and endl flushes each line at once.
std::mutex g_out;
void Say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::cout << line << std::endl;
}

constexpr char kProgram[] = "message_server_emulator";

constexpr const char* kUsage =
    "usage: message_server_emulator [--port N] [--bind ADDR] [--policy NAME]\n"
    "                               [--ping-interval SECONDS] [--delay MS]\n"
    "                               [--help] [--version]\n"
    "Plays the message server for any number of drivers at once. Prints\n"
    "\"listening on ADDR:PORT\" with the port actually bound, then one line per\n"
    "connection opened or closed and per message received: \"#N PEER ...\", N the\n"
    "connection's number, PEER its remote address and port.\n"
    "  --port N              TCP port to listen on (default 12543; 0 picks a free one)\n"
    "  --bind ADDR           IPv4 address to listen on (default 127.0.0.1)\n"
    "  --policy NAME         how every frame is answered (default accept):\n"
    "      accept        mtAccepted after mtRegister, mtSpoolAck after station events,\n"
    "                    mtPoll otherwise\n"
    "      poll          mtPoll to everything\n"
    "      close | disconnect | denied   mtClose / mtDisconnect / mtDenied to everything\n"
    "      silent        read but never answer\n"
    "      garbage       answer with bytes that are no frame\n"
    "      stop-reading  stop reading the connection (half-open peer)\n"
    "      reset         reset the connection at the next frame\n"
    "  --ping-interval S     answer with mtPing once every S seconds (0 = never)\n"
    "  --delay MS            wait MS milliseconds before every answer\n"
    "  --help                this text\n"
    "  --version             the program's version\n"
    "The policy is one for all connections; each connection keeps its own\n"
    "handshake state, counters and ping interval.\n"
    "Exit status: 0 after SIGINT, SIGTERM or \"quit\", 1 when the port cannot be\n"
    "bound, 2 for a usage error.\n"
    "commands on standard input while running:\n"
    "  policy NAME | ping SECONDS | delay MS | once TYPE (ping, close, disconnect,\n"
    "  denied, accepted, ack, poll) | status | help | quit\n";

// Every name first resets the mode and both answer flags, so switching from poll back to accept
// restores them. The ping interval, the delay and fixed_reply carry over, so a 30 s ping interval
// survives policy silent. The caller's policy changes only when the name is known.
bool ApplyPolicyName(const std::string& name, EmulatorPolicy& policy) {
  EmulatorPolicy next = policy;
  next.mode = ReplyMode::kAnswer;
  next.accept_register = true;
  next.ack_events = true;
  // accept needs nothing beyond the reset above.
  if (name == "accept") {
  } else if (name == "poll") {
    next.accept_register = false;
    next.ack_events = false;
  } else if (name == "close" || name == "disconnect" || name == "denied") {
    next.mode = ReplyMode::kFixed;
    next.fixed_reply = name == "close"        ? drvvzt::mtClose
                       : name == "disconnect" ? drvvzt::mtDisconnect
                                              : drvvzt::mtDenied;
  } else if (name == "silent") {
    next.mode = ReplyMode::kSilent;
  } else if (name == "garbage") {
    next.mode = ReplyMode::kGarbage;
  } else if (name == "stop-reading") {
    next.mode = ReplyMode::kStopReading;
  } else if (name == "reset") {
    next.mode = ReplyMode::kReset;
  } else {
    return false;
  }
  policy = next;
  return true;
}

// A day; also keeps the interval in milliseconds within an int.
constexpr int kMaxPingSeconds = 86400;

bool ParseInt(const std::string& text, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // Refuses empty text, trailing characters, negatives and anything above 86400000, which is a day
  // in milliseconds, so the cast to int cannot overflow; for example "12x" and "-1" both fail.
  if (text.empty() || *end != '\0' || parsed < 0 || parsed > 86400000) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Unknown names leave type untouched and return false.
bool OnceType(const std::string& name, std::uint32_t& type) {
  if (name == "ping") type = drvvzt::mtPing;
  else if (name == "close") type = drvvzt::mtClose;
  else if (name == "disconnect") type = drvvzt::mtDisconnect;
  else if (name == "denied") type = drvvzt::mtDenied;
  else if (name == "accepted") type = drvvzt::mtAccepted;
  else if (name == "ack") type = drvvzt::mtSpoolAck;
  else if (name == "poll") type = drvvzt::mtPoll;
  else return false;
  return true;
}

std::string ConnectionText(const ConnectionInfo& c) {
  return "#" + std::to_string(c.number) + " " + c.peer + (c.open ? " open" : " closed") +
         (c.registered ? ", registered" : ", not registered") + ", " +
         std::to_string(c.messages) + " messages, " + std::to_string(c.events) + " station events";
}

// An opening gets a short line; a closing prints the connection's summary with its registration
// and counters.
void PrintConnection(const ConnectionInfo& c) {
  if (c.open) {
    Say("#" + std::to_string(c.number) + " " + c.peer + " connected");
  } else {
    Say(ConnectionText(c));
  }
}

void PrintMessage(const ReceivedMessage& m) {
  std::string line = "#" + std::to_string(m.connection) + " " + m.peer + " " +
                     drvvzt::tools::DescribeMessage(m);
  // An empty reply means no frame was sent, as under the silent policy.
  line += m.reply ? " -> " + std::string(drvvzt::MessageTypeName(*m.reply)) : " -> (no frame)";
  Say(line);
}

// One command line from standard input; false when the program should end.
bool RunCommand(const std::string& line, MessageServerEmulator& emulator) {
  // Only the first two words are read and the rest is ignored; a missing argument leaves arg
  // empty, which every parser below refuses.
  std::istringstream in(line);
  std::string word, arg;
  in >> word >> arg;
  // Starting from the current policy lets each command change just its own field.
  EmulatorPolicy policy = emulator.Policy();
  int number = 0;
  std::uint32_t type = 0;
  if (word.empty()) return true;
  if (word == "quit" || word == "exit") return false;
  if (word == "help") {
    Say(kUsage);
  } else if (word == "policy" && ApplyPolicyName(arg, policy)) {
    emulator.SetPolicy(policy);
    Say("policy " + arg);
  } else if (word == "ping" && ParseInt(arg, number) && number <= kMaxPingSeconds) {
    policy.ping_interval_ms = number * 1000;
    emulator.SetPolicy(policy);
    Say("ping every " + arg + " s");
  } else if (word == "delay" && ParseInt(arg, number)) {
    policy.delay_ms = number;
    emulator.SetPolicy(policy);
    Say("delay " + arg + " ms");
  } else if (word == "once" && OnceType(arg, type)) {
    // Overrides the policy for one frame only, on whichever connection sends next.
    emulator.AnswerNextWith(type);
    Say("next frame answered with " + std::string(drvvzt::MessageTypeName(type)));
  } else if (word == "status") {
    Say("port " + std::to_string(emulator.Port()) + ", connections " +
        std::to_string(emulator.ConnectionCount()) + " (" +
        std::to_string(emulator.OpenConnectionCount()) + " open), messages " +
        std::to_string(emulator.MessageCount()));
    // Closed connections are counted above but listed only while they are open.
    for (const ConnectionInfo& c : emulator.Connections()) {
      if (c.open) Say("  " + ConnectionText(c));
    }
  } else {
    Say("unknown command: " + line + " (try help)");
  }
  return true;
}

// Fills the settings from argv. Nothing to stop for: -1; otherwise the exit
// status (0 after --help or --version, kExitUsage after a usage error).
int ParseOptions(int argc, char** argv, int& port, std::string& bind, EmulatorPolicy& policy) {
  using namespace drvvzt::tools;
  enum { kPort, kBind, kPolicy, kHelp, kVersion, kPing, kDelay };
  static const drvvzt::KnownOption kOptions[] = {
      {kPort, "port", 0, true},
      {kBind, "bind", 0, true},
      {kPolicy, "policy", 0, true},
      {kPing, "ping-interval", 0, true},
      {kDelay, "delay", 0, true},
      {kHelp, "help", 'h', false},
      {kVersion, "version", 0, false},
  };
  const drvvzt::CommandLineWords words = drvvzt::ReadCommandLine(argc, argv, kOptions);
  for (const drvvzt::GivenOption& option : words.options) {
    const char* value = option.value.c_str();
    int number = 0;
    switch (option.id) {
      // Options are handled in order, so --help or --version ends parsing before any later option
      // is checked and before words.problem is looked at.
      case kHelp: std::cout << kUsage; return 0;
      case kVersion: return PrintVersion(kProgram);
      case kPort:
        // Port 0 is allowed and asks the system for a free port; the 65535 bound keeps the later
        // cast to uint16_t from losing the value.
        if (!ParseInt(option.value, number) || number > 65535) return BadValue(kProgram, "--port", value);
        port = number;
        break;
      case kBind: bind = option.value; break;
      case kPolicy:
        if (!ApplyPolicyName(option.value, policy)) return BadValue(kProgram, "--policy", value);
        break;
      case kPing:
        if (!ParseInt(option.value, number) || number > kMaxPingSeconds) {
          return BadValue(kProgram, "--ping-interval", value);
        }
        policy.ping_interval_ms = number * 1000;
        break;
      case kDelay:
        if (!ParseInt(option.value, number)) return BadValue(kProgram, "--delay", value);
        policy.delay_ms = number;
        break;
    }
  }
  // Problems found by the reader are reported only after the options, so a --help given alongside
  // them still prints the usage.
  if (!words.problem.empty()) return UsageError(kProgram, words.problem);
  if (!words.operands.empty()) {
    return UsageError(kProgram, "unexpected argument '" + words.operands.front() + "'");
  }
  return -1;
}

// The lines of standard input, read on a thread of their own (a read cannot
// be waited on together with a stop signal on every system); the thread is
// left blocked in its read when the program ends.
class InputLines {
public:
  InputLines() {
    // Detached so the program can end while this thread is still blocked in getline.
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) {
        // A trailing carriage return from CR LF input is dropped, so echoed lines read as typed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        arrived_.notify_all();
      }
    }).detach();
  }

  // The lines that came within wait; none when nothing did.
  std::deque<std::string> Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Returns as soon as a line is queued, otherwise after the wait; the swap hands over every
    // queued line at once and leaves the queue empty.
    arrived_.wait_for(lock, wait, [this] { return !lines_.empty(); });
    std::deque<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;  // guarded by mutex_
};

}  // namespace

int main(int argc, char** argv) {
  int port = 12543;
  std::string bind = "127.0.0.1";
  EmulatorPolicy policy;
  // ParseOptions gives -1 to go on, or an exit status of 0 or more to return at once.
  if (const int status = ParseOptions(argc, argv, port, bind, policy); status >= 0) return status;

  // Installed before Start, so a SIGINT or SIGTERM during startup sets the flag the loop checks
  // instead of taking the default action.
  drvvzt::InstallStopSignals();
  MessageServerEmulator emulator(policy, PrintMessage, PrintConnection);
  std::string error;
  // A failed bind ends the program with status 1 and the emulator's reason on standard error.
  if (!emulator.Start(static_cast<std::uint16_t>(port), bind, &error)) {
    std::cerr << kProgram << ": " << error << "\n";
    return 1;
  }
  // Port() gives the port actually bound, which differs from the option when that was 0.
  Say("listening on " + bind + ":" + std::to_string(emulator.Port()));

  // Serves until a stop signal or "quit"; the end of the input is no end.
  InputLines input;
  bool quit = false;
  // The 200 ms wait bounds how long a stop signal goes unseen; the end of standard input only
  // stops new lines, so serving goes on.
  while (!quit && !drvvzt::StopSignalReceived()) {
    for (const std::string& line : input.Take(std::chrono::milliseconds(200))) {
      // Lines after quit in the same batch still run, and the loop ends once the batch is done.
      if (!RunCommand(line, emulator)) quit = true;
    }
  }
  // Stops serving and closes every socket before the final line is printed.
  emulator.Stop();
  Say("stopped");
  return 0;
}
