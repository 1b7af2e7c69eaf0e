// The server link thread: connection, handshake, sending, polling, reply
// handling, the pairing's resynchronisation and reconnection; see
// server_link.h.
#include "server/server_link.h"

#include <algorithm>
#include <chrono>

#include "platform/diagnostics.h"
#include "platform/ini_values.h"
#include "platform/tcp_client.h"
#include "platform/thread_name.h"
#include "platform/tick_time.h"
#include "server/frame_reader.h"
#include "platform/version.h"

namespace drvvzt {
namespace {

// The frame reader's view of the transport: each request gets the reader's
// per-wait limit as a deadline on the link's tick. The last failure is kept,
// with its cause, for whoever reports it.
class TransportStream final : public ByteStream {
public:
  TransportStream(Transport& transport, TickClock& tick) : transport_(transport), tick_(tick) {}
  void SetReadTimeout(int milliseconds) override { timeout_ms_ = milliseconds; }
  ReadResult ReadExact(std::span<std::uint8_t> buf) override {
    const Tick deadline = TickAfter(tick_.NowTick(), TickSpan(timeout_ms_));
    const TcpResult result = transport_.Read(buf, deadline);
    if (!result.ok()) failure_ = result;
    ReadResult out;
    out.received = result.transferred;
    switch (result.failure) {
      case TcpFailure::kNone: out.status = ReadStatus::kOk; break;
      case TcpFailure::kTimeout: out.status = ReadStatus::kTimeout; break;
      case TcpFailure::kClosed: out.status = ReadStatus::kClosed; break;
      default: out.status = ReadStatus::kError; break;
    }
    return out;
  }
  const std::optional<TcpResult>& failure() const { return failure_; }

private:
  Transport& transport_;
  TickClock& tick_;
  int timeout_ms_ = kReplyReadTimeoutMs;
  std::optional<TcpResult> failure_;
};

}  // namespace

std::unique_ptr<Transport> MakeServerTransport(TickClock& tick) {
  auto client = std::make_unique<TcpClient>(tick);
  client->SetConnectTimeout(kConnectTimeoutMs);
  client->SetWriteTimeout(kWriteTimeoutMs);
  return client;
}

ServerLink::ServerLink(LinkHost& host, LinkReports& reports, Outbox& outbox,
                       std::unique_ptr<Transport> transport, TickClock& tick, DateTimeClock& clock,
                       ServerLinkOptions options)
    : host_(host), reports_(reports), outbox_(outbox), transport_(std::move(transport)), tick_(tick),
      clock_(clock), options_(std::move(options)), hand_off_(options_.post) {
  outbox_.SetWakeLink([this] { WakeThread(); });
}

ServerLink::~ServerLink() {
  Stop();
  outbox_.SetWakeLink({});
}

void ServerLink::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { ThreadBody(); });
}

void ServerLink::Stop() {
  stop_.store(true);
  transport_->Interrupt();
  WakeThread();
  hand_off_.RequestStop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ServerLink::ThreadBody() {
  SetCurrentThreadName(kLinkThreadName);
  PrepareRun();
  while (!stop_.load()) {
    LinkStep();
    WaitForNextStep();
  }
  FinishRun();
}

std::optional<std::uint32_t> ServerLink::IdleMs() {
  const std::uint32_t now = tick_.NowTick();
  if (link_up_.load()) {
    if (queue_.Count() > 0 || reply_pending_ || poll_due_ || sent_last_step_ || error_count_ > kErrorLimit) {
      return 0;
    }
    if (quiet_wait_) {
      return TimerMs(UntilDeadline(now, quiet_until_));
    }
    if (!outbox_.PairingCertain()) return 0;
    if (accepted_) return TimerMs(UntilElapsed(now, last_poll_tick_, kPollSpacing));
    return std::nullopt;
  }
  // While the link is down, queued messages wait for the connection.
  if (may_reconnect_) return TimerMs(UntilElapsed(now, last_connect_tick_, kReconnectSpacing));
  if (!denied_logged_) return 0;
  return std::nullopt;
}

// Steps with something to send or read follow each other after a short pause,
// as they always have. Otherwise the thread sleeps until the next step is due,
// and a wake-up or a stop ends the sleep at once: an idle link costs no
// wake-ups between its polls.
void ServerLink::WaitForNextStep() {
  const std::optional<std::uint32_t> idle = IdleMs();
  const std::uint32_t pause = idle ? std::max<std::uint32_t>(*idle, kBusyStepMs) : 0;
  std::unique_lock lock(wake_mutex_);
  const auto woken = [this] { return wake_ || stop_.load(); };
  if (!idle) {
    wake_cv_.wait(lock, woken);
  } else if (*idle == 0) {
    // The pause between busy steps is not cut short by more messages.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyStepMs));
    lock.lock();
  } else {
    wake_cv_.wait_for(lock, std::chrono::milliseconds(pause), woken);
  }
  wake_ = false;
}

void ServerLink::WakeThread() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

void ServerLink::PrepareRun() {
  denied_logged_ = false;
  last_poll_tick_ = tick_.NowTick();
  error_count_ = 0;
  last_connect_tick_ = 0;
  accepted_ = false;
  may_reconnect_ = true;
  link_up_.store(false);
}

void ServerLink::FinishRun() {
  CloseConnection();
  SetDown();
  queue_.Clear();
}

// --- The link's own messages ------------------------------------------------------

bool ServerLink::PutMessage(std::uint32_t msg_type, std::span<const std::uint8_t> body) {
  // After stop the queue is never sent again.
  if (stop_.load() || msg_type == mtStationEvent) return false;
  const std::optional<std::uint64_t> sequence =
      msg_type == mtPortState ? queue_.PutReplacing(msg_type, body) : queue_.PutMessage(msg_type, body);
  if (!sequence) return false;
  WakeThread();
  return true;
}

// --- The step ------------------------------------------------------------------

void ServerLink::LinkStep() {
  sent_last_step_ = false;
  if (link_up_.load()) {
    StepUp();
  } else {
    StepDown();
  }
}

void ServerLink::StepUp() {
  if (error_count_ > kErrorLimit) {
    error_count_ = 0;
    Report(Severity::kWarning, "server link: more than " + std::to_string(kErrorLimit) +
                                   " network errors, reconnecting (last: " + last_failure_ + ")");
    LogLine(LinkLogLine::kNetworkErrors);
    SetDown();
  }
  if (StrayInput()) return;
  if (!outbox_.PairingCertain() && queue_.Count() == 0 && !reply_pending_) {
    // Before registration there is nothing to resynchronise with: start afresh.
    if (!accepted_) {
      DropConnection();
    } else {
      Resync();
    }
    return;
  }
  bool sent = false;
  try {
    sent = SendNext();
  } catch (...) {
    // A failure while sending must not end the thread; what was not written
    // goes out again (the outbox keeps it, the queue still holds it).
    send_failures_.Caught();
  }
  sent_last_step_ = sent;
  if (!(poll_due_ || reply_pending_ || sent)) return;
  try {
    if (poll_due_) {
      poll_due_ = false;
      if (SendFrame(PollMessage())) outbox_.OwnMessageWritten(MessageKind::kPoll);
    }
    reply_pending_ = false;
    ReadReply();
  } catch (...) {
    reply_failures_.Caught();
    ++error_count_;
    outbox_.ReplyRead(ReplyOutcome::kNone);
  }
}

bool ServerLink::StrayInput() {
  if (quiet_wait_ || !transport_->HasPendingInput()) return false;
  outbox_.StrayFrame();
  // Before registration there is nothing to resynchronise with: start afresh.
  if (!accepted_) {
    TransportStream stream(*transport_, tick_);
    (void)ReceiveFrame(stream, tick_);  // dropped with the connection: it answers nothing
    DropConnection();
    return true;
  }
  return false;
}

bool ServerLink::DrainStrayFrames() {
  while (transport_->HasPendingInput()) {
    TransportStream stream(*transport_, tick_);
    if (ReceiveFrame(stream, tick_).empty()) {
      if (stream.failure()) NoteFailure(*stream.failure());
      ++error_count_;
      return false;
    }
  }
  return true;
}

// A registered link in doubt: a poll answered, then silence, proves the next
// reply is the next message's again.
void ServerLink::Resync() {
  const std::uint32_t now = tick_.NowTick();
  if (quiet_wait_) {
    if (transport_->HasPendingInput()) {
      quiet_wait_ = false;  // answered twice again: drain and poll once more
    } else if (DeadlinePassed(now, quiet_until_)) {
      quiet_wait_ = false;
      resync_attempts_ = 0;
      outbox_.PairingRestored();
      return;
    } else {
      return;
    }
  }
  if (++resync_attempts_ > kResyncAttempts) {
    // The pairing cannot be restored on this connection: as many network
    // errors would, it ends the connection, and the next one starts certain.
    Report(Severity::kWarning, "server link: replies stay missing, late or doubled after " +
                                   std::to_string(kResyncAttempts) + " polls, reconnecting (last: " +
                                   (last_failure_.empty() ? std::string("a frame that answers nothing") : last_failure_) +
                                   ")");
    LogLine(LinkLogLine::kNetworkErrors);
    resync_attempts_ = 0;
    error_count_ = 0;
    DropConnection();
    return;
  }
  if (!DrainStrayFrames()) return;
  if (!SendFrame(PollMessage())) return;
  outbox_.OwnMessageWritten(MessageKind::kPoll);
  last_poll_tick_ = now;
  ReadReply();
  if (link_up_.load() && !recv_buf_.empty() && IsValidMessage(recv_buf_)) {
    quiet_wait_ = true;
    quiet_until_ = TickAfter(tick_.NowTick(), kQuietPeriod);
  }
}

// Sends the oldest message of the link's own, else the outbox's next event,
// else marks a poll as due; true when a message was tried (written or not),
// which calls for a reply read.
bool ServerLink::SendNext() {
  if (const std::optional<QueuedMessage> front = queue_.Front()) {
    if (SendFrame(front->message)) {
      outbox_.OwnMessageWritten(MessageKind::kHandshake);
      queue_.DropSent(front->sequence);
    }
    return true;
  }
  if (std::optional<OutboxMessage> event = outbox_.Next()) {
    const std::uint64_t sequence = queue_.TakeSequence();
    if (SendFrame(BuildMessage(event->type, sequence, event->body))) {
      outbox_.Written(event->token, sequence);
    } else {
      outbox_.Unsent(event->token);
    }
    return true;
  }
  const std::uint32_t now = tick_.NowTick();
  if (accepted_ && Elapsed(now, last_poll_tick_, kPollSpacing)) {
    poll_due_ = true;
    last_poll_tick_ = now;
  }
  return false;
}

void ServerLink::ReadReply() {
  recv_buf_.clear();
  bool unexpected = false;
  TransportStream stream(*transport_, tick_);
  recv_buf_ = ReceiveFrame(stream, tick_, &unexpected);
  if (recv_buf_.empty()) {
    if (stream.failure()) {
      NoteFailure(*stream.failure());
    } else {
      last_failure_ = "a broken frame from " + ServerAddress();
    }
    // A broken frame counts once for the error and once for the missing reply.
    error_count_ += unexpected ? 2 : 1;
    outbox_.ReplyRead(ReplyOutcome::kNone);
    return;
  }
  HandleReply();
}

void ServerLink::HandleReply() {
  if (!IsValidMessage(recv_buf_)) {
    // Not counted as an error, but it is no answer to the message either. One
    // frame came for one message, so the pairing still holds.
    outbox_.ReplyRead(ReplyOutcome::kInvalid);
    return;
  }
  const std::optional<MessageHeader> header = DecodeMessageHeader(recv_buf_);
  outbox_.ReplyRead(ClassifyReply(header->MsgType));
  error_count_ = 0;
  StepServerTick();
  switch (header->MsgType) {
    case mtAccepted:
      accepted_ = true;
      registered_.store(true);
      break;
    case mtPing:
      // Refused only by a full queue of ping replies, which says the same.
      (void)PutMessage(mtPingReply, {});
      break;
    case mtDenied:
      may_reconnect_ = false;
      denied_.store(true);
      DropConnection();
      queue_.Clear();
      break;
    case mtClose:
      DropConnection();
      break;
    case mtDisconnect:
      error_count_ = 0;
      last_connect_tick_ = tick_.NowTick();
      SetDown();
      StepServerTick();
      LogLine(LinkLogLine::kServerDisconnect);
      break;
    default:
      break;
  }
}

void ServerLink::StepDown() {
  if (may_reconnect_) {
    if (Elapsed(tick_.NowTick(), last_connect_tick_, kReconnectSpacing)) ConnectAttempt();
  } else if (!denied_logged_) {
    denied_logged_ = true;
    LogLine(LinkLogLine::kDenied);
  }
}

void ServerLink::ConnectAttempt() {
  StepServerTick();
  LogLine(LinkLogLine::kConnecting);
  last_connect_tick_ = tick_.NowTick();
  accepted_ = false;
  registered_.store(false);
  failure_reported_ = false;
  quiet_wait_ = false;
  resync_attempts_ = 0;

  std::string address = kDefaultServerAddress;
  std::int32_t port = kDefaultServerPort;
  if (options_.ini) {
    // Both values from one reading of the file.
    const auto content = options_.ini->Current();
    address = content->ReadString("ServerHost", "Address", kDefaultServerAddress);
    port = ParseIniInteger(content->ReadString("ServerHost", "Port", ""), kDefaultServerPort);
  }
  const std::string peer = address + ":" + std::to_string(port);
  {
    std::lock_guard lock(address_mutex_);
    address_ = peer;
  }
  TcpResult result;
  if (port <= 0 || port > 0xFFFF) {
    result = TcpResult{TcpFailure::kConnect, SysError::Of(ErrorKind::kInvalid, "connect", peer), 0};
  } else {
    result = transport_->Connect(address, static_cast<std::uint16_t>(port));
  }
  if (!result.ok()) {
    if (result.Text() != reported_connect_failure_ && result.failure != TcpFailure::kStopped) {
      reported_connect_failure_ = result.Text();
      Report(Severity::kWarning, "server link: cannot connect: " + reported_connect_failure_);
    }
    return;
  }
  reported_connect_failure_.clear();
  HandleConnected();
  link_up_.store(true);
  outbox_.LinkUp();
  LogLine(LinkLogLine::kConnected);
  StepServerTick();
}

// A new connection starts with its handshake: whatever the last one left
// queued (ping replies, a port state the handshake reports anyway) is dropped,
// so the handshake always has room.
void ServerLink::HandleConnected() {
  queue_.Clear();
  (void)queue_.PutMessage(mtRegister, RegisterBody());
  reply_pending_ = true;
  (void)queue_.PutMessage(mtPortState, PortStateBody(host_.ComPort(), host_.PortOpen()));
  (void)queue_.PutMessage(mtFirstNumber, FirstNumberBody(host_.FirstNumber()));
  (void)queue_.PutMessage(mtVersion, VersionBody(SplitVersion(VersionText())));
}

void ServerLink::SetDown() {
  if (link_up_.exchange(false)) outbox_.LinkDown();
  quiet_wait_ = false;
}

// Closing a connection that was still open counts as a disconnection; one the
// peer already ended goes quietly.
void ServerLink::CloseConnection() {
  const bool was_open = transport_->IsOpen();
  transport_->Close();
  if (was_open) {
    SetDown();
    StepServerTick();
  }
}

void ServerLink::DropConnection() {
  try {
    SetDown();
    StepServerTick();
    CloseConnection();
  } catch (...) {
    close_failures_.Caught();
  }
}

bool ServerLink::SendFrame(std::span<const std::uint8_t> message) {
  const TcpResult result = transport_->Write(EncodeFrame(message));
  if (result.ok()) return true;
  NoteFailure(result);
  CloseConnection();
  ++error_count_;
  return false;
}

void ServerLink::NoteFailure(const TcpResult& result) {
  last_failure_ = result.Text();
  if (failure_reported_ || result.failure == TcpFailure::kStopped) return;
  failure_reported_ = true;
  Report(Severity::kWarning, "server link: " + last_failure_);
}

std::string ServerLink::ServerAddress() const {
  std::lock_guard lock(address_mutex_);
  return address_;
}

// --- Window hand-offs ------------------------------------------------------------

LinkState ServerLink::State() const {
  if (denied_.load()) return LinkState::kDenied;
  return link_up_.load() ? LinkState::kUp : LinkState::kDown;
}

void ServerLink::LogLine(LinkLogLine line) {
  // The call holds nothing of the link object, which may be gone when a window
  // busy elsewhere comes round to it.
  hand_off_.Run([&reports = reports_, line, at = clock_.Now()] { reports.LogLine(line, at); });
}

// Not waited for: a poll answered twice a second must not cost the link thread
// a second wake-up each time for the window's turn.
void ServerLink::StepServerTick() {
  hand_off_.Post([&reports = reports_, state = State()] { reports.StepServerTick(state); });
}

}  // namespace drvvzt
