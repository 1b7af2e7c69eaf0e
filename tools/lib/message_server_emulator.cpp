// The message-server emulator: one serving thread polls the listening socket and
// every open connection, cuts each connection's byte stream into frames, records
// each message and answers it according to the policy of the moment. One thread
// keeps an answer as prompt as the machine allows (a driver waits only
// milliseconds for it); a delay policy holds up every connection alike.
#include "tools/lib/message_server_emulator.h"

#include <sstream>
#include <utility>

#include "platform/tcp_server.h"
#include "station/station_event.h"
#include "tools/lib/event_text.h"

namespace drvvzt::tools {
namespace {

// The poll timeout bounds how long the loop takes to see stop_ or a changed policy.
constexpr int kPollMs = 20;
// More drivers than this at once is a runaway client; further connections are
// closed as soon as they are accepted.
constexpr int kMaxOpenConnections = 64;
constexpr std::size_t kReadChunk = 65536;
// Frames above this are taken as a broken stream; the connection is dropped.
constexpr std::int32_t kMaxAcceptedFrame = 1 << 20;

// Fields are decoded only from a body long enough to hold them; a shorter body adds nothing,
// except for station events, whose size is reported, and for other types, whose body length is
// printed.
void AppendBodyFields(std::ostringstream& out, const ReceivedMessage& m) {
  const Bytes& b = m.body;
  switch (m.type) {
    case mtRegister:
      if (b.size() >= 2) out << " ClientKind=" << GetU16(b, 0);
      return;
    case mtPortState:
      if (b.size() >= kPortStateSize) {
        // The name-length byte is clamped to kPortNameMax before the name is cut out of the body.
        const std::size_t n = std::min<std::size_t>(b[kPsNameLength], kPortNameMax);
        out << " port=\"" << std::string(b.begin() + kPsName, b.begin() + kPsName + n)
            << "\" open=" << int{b[kPsOpen]};
      }
      return;
    case mtFirstNumber:
      if (!b.empty()) out << " FirstNumber=" << int{b[0]};
      return;
    case mtVersion:
      if (b.size() >= kVersionBodySize) {
        out << " version=" << GetU16(b, 0) << '.' << GetU16(b, 2) << '.' << GetU16(b, 4) << '.'
            << GetU16(b, 6);
      }
      return;
    case mtStationEvent:
      if (auto event = DecodeStationEvent(b)) {
        out << " " << DescribeStationEvent(*event);
      } else {
        out << " (record of " << b.size() << " bytes, not 22)";
      }
      return;
    default:
      if (!b.empty()) out << " body=" << b.size() << " bytes";
      return;
  }
}

}  // namespace

std::string DescribeMessage(const ReceivedMessage& m) {
  std::ostringstream out;
  if (!m.valid) {
    out << "invalid message of " << m.message.size() << " bytes";
    return out.str();
  }
  out << MessageTypeName(m.type);
  // Unknown types also get their number in hex; std::dec restores decimal output for the sequence
  // number that follows.
  if (MessageTypeName(m.type) == "unknown") {
    out << "(0x" << std::hex << m.type << std::dec << ')';
  }
  out << " seq=" << m.sequence;
  AppendBodyFields(out, m);
  return out.str();
}

MessageServerEmulator::MessageServerEmulator(EmulatorPolicy policy, Observer observer,
                                             ConnectionObserver on_connection)
    : policy_(policy), observer_(std::move(observer)), on_connection_(std::move(on_connection)) {}

MessageServerEmulator::~MessageServerEmulator() { Stop(); }

bool MessageServerEmulator::Start(std::uint16_t port, const std::string& address,
                                  std::string* error) {
  // Calling Start while the emulator is already serving returns true and changes nothing.
  if (thread_.joinable()) return true;
  ServerSocket listener = kNoServerSocket;
  if (const SysError failed = ListenTcp(address, port, listener); !failed.ok()) {
    if (error) *error = failed.Text();
    return false;
  }
  // listener_ is set before the thread starts and is read by that thread without the mutex
  // afterwards.
  listener_ = listener;
  {
    std::lock_guard lock(mutex_);
    port_ = port;
    // stop_ is cleared so the emulator can start again after Stop.
    stop_ = false;
  }
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void MessageServerEmulator::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The notify wakes PauseFor, so a pending delayed answer ends at once instead of holding up the
  // join.
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();  // closes every connection on its way out
  // The listener is closed only after the join, because the serving thread polls it until it
  // exits.
  CloseTcp(listener_);
  listener_ = kNoServerSocket;
}

std::uint16_t MessageServerEmulator::Port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

EmulatorPolicy MessageServerEmulator::Policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void MessageServerEmulator::SetPolicy(const EmulatorPolicy& policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

void MessageServerEmulator::AnswerNextWith(std::uint32_t msg_type) {
  std::lock_guard lock(mutex_);
  answer_next_ = msg_type;
}

void MessageServerEmulator::AnswerNextOfTypeWith(std::uint32_t received, std::uint32_t reply) {
  std::lock_guard lock(mutex_);
  answer_next_of_type_ = std::make_pair(received, reply);
}

std::vector<ReceivedMessage> MessageServerEmulator::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t MessageServerEmulator::MessageCount() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

int MessageServerEmulator::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

int MessageServerEmulator::OpenConnectionCount() const {
  std::lock_guard lock(mutex_);
  return open_connections_;
}

bool MessageServerEmulator::ClientConnected() const { return OpenConnectionCount() > 0; }

std::vector<ConnectionInfo> MessageServerEmulator::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool MessageServerEmulator::WaitForMessageCount(std::size_t count,
                                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's last value: true once count messages are recorded, false on
  // timeout.
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

std::optional<ReceivedMessage> MessageServerEmulator::WaitForType(
    std::uint32_t type, std::chrono::milliseconds timeout, std::size_t from) const {
  std::unique_lock lock(mutex_);
  std::optional<ReceivedMessage> found;
  changed_.wait_for(lock, timeout, [&] {
    // from lets a caller skip messages it has already seen. The first valid match at or after from
    // is returned, and the result is empty on timeout.
    for (std::size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].valid && messages_[i].type == type) {
        found = messages_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool MessageServerEmulator::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return static_cast<int>(connections_.size()) >= count; });
}

bool MessageServerEmulator::WaitForOpenConnections(int count,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // This waits for exactly count, so it can also wait for open connections to drop, for example to
  // 0.
  return changed_.wait_for(lock, timeout, [&] { return open_connections_ == count; });
}

void MessageServerEmulator::Notify(const ConnectionInfo& info) {
  // Callers release the mutex before Notify, so on_connection_ may itself call accessors such as
  // ConnectionCount.
  changed_.notify_all();
  if (on_connection_) on_connection_(info);
}

void MessageServerEmulator::AcceptLoop() {
  std::vector<ServerSocket> sockets;
  std::vector<bool> ready;
  while (true) {
    bool reading = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      // Under kStopReading the client sockets are left out of the poll, so their data piles up
      // unread while the listener still accepts.
      reading = policy_.mode != ReplyMode::kStopReading;
    }
    sockets.assign(1, listener_);
    if (reading) {
      for (const Connection& c : clients_) sockets.push_back(c.socket);
    }
    // A wait that fails (a socket closed under it) is simply made again.
    (void)WaitReadable(sockets, ready, kPollMs);
    if (reading) {
      std::size_t i = 1;
      for (Connection& c : clients_) {
        // i walks clients_ in the order the sockets were added. ReadClient may close a connection
        // but does not remove it, so the positions stay matched.
        if (ready[i++]) ReadClient(c);
      }
    }
    // Closed connections are removed only after the read pass, so a connection closed while
    // reading does not shift the positions used above.
    clients_.remove_if([](const Connection& c) { return c.socket == kNoServerSocket; });
    // A connection accepted here is first polled in the next round.
    if (ready[0]) AcceptClient();
  }
  // On stop, the remaining connections are closed without reset, and each is reported through
  // Notify.
  for (Connection& c : clients_) CloseClient(c, false);
  clients_.clear();
}

void MessageServerEmulator::AcceptClient() {
  ServerSocket socket = kNoServerSocket;
  std::string peer;
  if (!AcceptTcp(listener_, socket, peer).ok() || socket == kNoServerSocket) return;
  // Only open connections count toward the limit; closed entries in connections_ do not.
  if (OpenConnectionCount() >= kMaxOpenConnections) {
    CloseTcp(socket);
    return;
  }
  Connection& c = clients_.emplace_back();
  c.socket = socket;
  c.peer = peer;
  c.last_ping = std::chrono::steady_clock::now();
  ConnectionInfo info;
  {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and equal the position plus one in connections_, which only grows here,
    // so connections_[number - 1] is always this connection's entry.
    c.number = static_cast<int>(connections_.size()) + 1;
    info.number = c.number;
    info.peer = c.peer;
    info.open = true;
    connections_.push_back(info);
    ++open_connections_;
  }
  Notify(info);
}

void MessageServerEmulator::ReadClient(Connection& c) {
  // At most one 64 KiB chunk is read per poll round.
  std::uint8_t chunk[kReadChunk];
  std::size_t got = 0;
  bool ended = false;
  (void)ReceiveNow(c.socket, chunk, got, ended);  // a failure ends the connection: ended says so
  if (ended) {
    CloseClient(c, false);
    return;
  }
  if (got == 0) return;
  c.buffer.insert(c.buffer.end(), chunk, chunk + got);
  ProcessBuffer(c);
}

void MessageServerEmulator::ProcessBuffer(Connection& c) {
  // The loop ends when HandleMessage has closed the connection (reset policy or a failed send):
  // CloseClient also clears the buffer.
  while (c.socket != kNoServerSocket && c.buffer.size() >= kTransportHeaderSize) {
    const TransportHeader header =
        DecodeTransportHeader(std::span<const std::uint8_t, kTransportHeaderSize>(
            c.buffer.data(), kTransportHeaderSize));
    if (!IsFrameMarker(header.Marker) || header.FrameLength <= 0 ||
        header.FrameLength > kMaxAcceptedFrame) {
      // No way to find the next frame in a broken stream.
      HandleMessage(c, Bytes(c.buffer.begin(), c.buffer.end()), false);
      CloseClient(c, false);
      return;
    }
    // For example, a FrameLength of 30 needs kTransportHeaderSize + 30 bytes in the buffer; with
    // fewer, the rest waits for the next read.
    const std::size_t total = kTransportHeaderSize + static_cast<std::size_t>(header.FrameLength);
    if (c.buffer.size() < total) return;
    Bytes message(c.buffer.begin() + kTransportHeaderSize, c.buffer.begin() + total);
    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + total);
    HandleMessage(c, std::move(message));
  }
}

void MessageServerEmulator::HandleMessage(Connection& c, Bytes message, bool answer) {
  ReceivedMessage received;
  received.arrival = std::chrono::steady_clock::now();
  received.connection = c.number;
  received.peer = c.peer;
  received.valid = IsValidMessage(message);
  if (received.valid) {
    const MessageHeader header = *DecodeMessageHeader(message);
    received.type = header.MsgType;
    received.sequence = header.Sequence;
    // The body length from the header is clamped to the bytes actually present after the message
    // header.
    const std::size_t body_size =
        std::min<std::size_t>(header.BodyLength, message.size() - kMessageHeaderSize);
    received.body.assign(message.begin() + kMessageHeaderSize,
                         message.begin() + kMessageHeaderSize + body_size);
  }
  received.message = std::move(message);

  EmulatorPolicy policy;
  {
    std::lock_guard lock(mutex_);
    // The reply is chosen under the same lock that records the message, so a one-shot override is
    // used by exactly one message and the recorded reply is the one sent.
    if (answer) received.reply = ChooseReply(c, received, policy);
    ConnectionInfo& info = connections_[c.number - 1];
    ++info.messages;
    if (received.valid && received.type == mtStationEvent) ++info.events;
    // A connection counts as registered only when its register message was given mtAccepted.
    if (received.valid && received.type == mtRegister && received.reply == mtAccepted) {
      info.registered = true;
    }
    messages_.push_back(received);
  }
  changed_.notify_all();
  // The observer runs outside the lock, after waiting callers have been woken.
  if (observer_) observer_(received);
  if (!answer) return;

  // The delay comes after recording, so a message is visible in Messages() before its answer goes
  // out. A stop during the delay sends nothing.
  if (!PauseFor(policy.delay_ms)) return;
  if (received.reply) {
    SendReply(c, *received.reply);
  } else if (policy.mode == ReplyMode::kGarbage) {
    SendGarbage(c);
  } else if (policy.mode == ReplyMode::kReset) {
    CloseClient(c, true);
  }
}

// Runs under mutex_; also hands back the policy the answer is sent under.
std::optional<std::uint32_t> MessageServerEmulator::ChooseReply(Connection& c,
                                                                const ReceivedMessage& message,
                                                                EmulatorPolicy& policy_out) {
  policy_out = policy_;
  // answer_next_ takes precedence over the typed override and the policy. It applies to the next
  // message of any type, even an invalid one, and forces kAnswer mode so the answer is sent under
  // any policy.
  if (answer_next_) {
    const std::uint32_t type = *answer_next_;
    answer_next_.reset();
    policy_out.mode = ReplyMode::kAnswer;
    return type;
  }
  // The typed override waits for a valid message of its type; other messages fall through to the
  // policy.
  if (answer_next_of_type_ && message.valid && message.type == answer_next_of_type_->first) {
    const std::uint32_t type = answer_next_of_type_->second;
    answer_next_of_type_.reset();
    policy_out.mode = ReplyMode::kAnswer;
    return type;
  }
  switch (policy_.mode) {
    case ReplyMode::kFixed: return policy_.fixed_reply;
    case ReplyMode::kSilent:
    case ReplyMode::kGarbage:
    case ReplyMode::kStopReading:
    case ReplyMode::kReset: return std::nullopt;
    case ReplyMode::kAnswer: break;
  }
  const auto now = std::chrono::steady_clock::now();
  // In kAnswer mode a ping replaces the usual reply once the interval has passed since the last
  // ping or the accept. With an interval of 5000 ms, a register message 6 s after the accept gets
  // mtPing instead of mtAccepted.
  if (policy_.ping_interval_ms > 0 &&
      now - c.last_ping >= std::chrono::milliseconds(policy_.ping_interval_ms)) {
    c.last_ping = now;
    return mtPing;
  }
  if (message.valid && message.type == mtRegister && policy_.accept_register) return mtAccepted;
  if (message.valid && message.type == mtStationEvent && policy_.ack_events) return mtSpoolAck;
  // Any other message, including a register that the policy refuses or an event that it does not
  // acknowledge, gets mtPoll.
  return mtPoll;
}

// What the socket does not take at once ends the connection: a driver that
// stops reading is a broken peer, and the serving thread must not wait on it.
void MessageServerEmulator::SendWhole(Connection& c, std::span<const std::uint8_t> bytes) {
  if (c.socket == kNoServerSocket) return;
  std::size_t sent = 0;
  if (!SendNow(c.socket, bytes, sent).ok() || sent != bytes.size()) CloseClient(c, false);
}

void MessageServerEmulator::SendReply(Connection& c, std::uint32_t msg_type) {
  if (c.socket == kNoServerSocket) return;
  // Each connection numbers its own replies, and every reply has an empty body.
  SendWhole(c, EncodeFrame(BuildMessage(msg_type, c.reply_sequence++, {})));
}

void MessageServerEmulator::SendGarbage(Connection& c) {
  // Starts with a byte that no transport header accepts, and is shorter than
  // one, so the driver's next read of a header times out on what is left.
  static constexpr std::uint8_t kGarbage[] = {0x47, 0x41, 0x52, 0x42, 0x41, 0x47,
                                              0x45, 0x00, 0xFF, 0xFE, 0x13, 0x37};
  SendWhole(c, kGarbage);
}

void MessageServerEmulator::CloseClient(Connection& c, bool reset) {
  // A second close of the same connection does nothing, so the open count is lowered only once.
  if (c.socket == kNoServerSocket) return;
  // reset is passed on to CloseTcp; only the kReset policy passes true.
  CloseTcp(c.socket, reset);
  c.socket = kNoServerSocket;
  // Clearing the buffer also ends ProcessBuffer's loop for this connection.
  c.buffer.clear();
  ConnectionInfo info;
  {
    std::lock_guard lock(mutex_);
    ConnectionInfo& entry = connections_[c.number - 1];
    entry.open = false;
    --open_connections_;
    info = entry;
  }
  Notify(info);
}

// Waits without holding up Stop(); false when stopping.
bool MessageServerEmulator::PauseFor(int milliseconds) {
  std::unique_lock lock(mutex_);
  if (milliseconds > 0) {
    // Only stop_ ends the wait early: other notifications, such as a new message, find the
    // predicate false and go on waiting.
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop_; });
  }
  return !stop_;
}

}  // namespace drvvzt::tools
