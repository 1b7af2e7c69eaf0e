// The TCP client on Winsock 2: a socket whose network events are tied to an
// event (WSAEventSelect, which also makes it non-blocking), and a wait on
// that event and on one of our own that Interrupt() sets
// (WSAWaitForMultipleEvents); see tcp_client.h.
#include <algorithm>
#include <string>

#include "platform/tcp_client.h"
#include "platform/tick_time.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::StartWinsock;

// Builds a deadline `ms` milliseconds after the current tick. TickAfter treats a negative count as
// 0, so a negative timeout gives a deadline equal to now, which DeadlinePassed already treats as
// reached. For example, tick 1000 and ms 250 give 1250; the sum wraps modulo 2^32.
std::uint32_t After(TickClock& tick, int ms) {
  return TickAfter(tick.NowTick(), TickSpan(ms));
}

// What a wait ended with.
enum class Wait { kReady, kDeadline, kFailed, kInterrupted };

}  // namespace

// Holds the Winsock handles. One `network` event serves every socket that Connect opens in turn.
// `interrupt` is a manual-reset event, so once Interrupt() sets it, every later wait ends at once.
struct TcpClient::Sockets {
  // INVALID_SOCKET whenever no connection is held; IsOpen, Write, Read and HasPendingInput all
  // test this.
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT network = WSA_INVALID_EVENT;  // the socket's events
  HANDLE interrupt = nullptr;            // set once Interrupt() was called; never reset
  int last_error = 0;                    // why the last wait failed

  // Waits until one of the network events (FD_ bits) has come or the tick
  // reaches deadline. An event that came with an error (a refused connect)
  // counts as ready: the call that follows meets the error.
  Wait WaitFor(const TcpClient& client, long events, std::uint32_t deadline) {
    // Re-selecting limits what signals `network` to the events this wait needs; a connect wait and
    // a read wait ask for different FD_ bits on the same event.
    if (::WSAEventSelect(socket, network, events) != 0) {
      last_error = ::WSAGetLastError();
      return Wait::kFailed;
    }
    for (;;) {
      // Checked before every wait, so a stop request ends the loop even when `interrupt` could not
      // be created and only `network` is waited on.
      if (client.Interrupted()) return Wait::kInterrupted;
      // The wrapping difference is read as signed, so a deadline just past the wrap still counts
      // as ahead: deadline 5 with tick 0xFFFFFFF0 gives 21 ms; a deadline already reached gives
      // zero or less.
      const auto left = static_cast<std::int32_t>(deadline - client.tick_.NowTick());
      if (left <= 0) return Wait::kDeadline;
      const WSAEVENT both[2] = {network, interrupt};
      const DWORD count = interrupt != nullptr ? 2 : 1;
      // With fWaitAll FALSE the wait ends on whichever event comes first. Index 0 is the network
      // event and index 1 the interrupt; when both are set, the lower index is reported.
      const DWORD woke = ::WSAWaitForMultipleEvents(count, both, FALSE, static_cast<DWORD>(left), FALSE);
      if (woke == WSA_WAIT_FAILED) {
        last_error = ::WSAGetLastError();
        return Wait::kFailed;
      }
      if (woke == WSA_WAIT_EVENT_0 + 1) return Wait::kInterrupted;
      // A timeout loops back so the tick, not the wait's own timer, decides: the next pass
      // recomputes `left` and returns kDeadline once it is zero or less.
      if (woke != WSA_WAIT_EVENT_0) continue;  // the time ran out: the deadline decides
      WSANETWORKEVENTS happened{};
      // Passing `network` makes WSAEnumNetworkEvents reset that event and clear the recorded
      // events, so the next wait blocks until something new happens.
      if (::WSAEnumNetworkEvents(socket, network, &happened) != 0) {
        last_error = ::WSAGetLastError();
        return Wait::kFailed;
      }
      // Recorded events outside the requested mask do not end the wait. Their error codes are not
      // read here; the flag bit alone means ready.
      if ((happened.lNetworkEvents & events) != 0) return Wait::kReady;
    }
  }

  // Leaves `socket` as INVALID_SOCKET, so a second call does nothing; Close and each failure path
  // may call it.
  void CloseSocket() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    socket = INVALID_SOCKET;
  }
};

// These Winsock errors mean the connection was ended from the far side or by the network, not by a
// fault on this socket's setup.
bool TcpClient::PeerGoneError(int err) {
  return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN || err == WSAESHUTDOWN ||
         err == WSAENETRESET;
}

// Both events are created once and reused for every connection. If CreateEventW fails, `interrupt`
// stays null and waits watch only `network`. If WSACreateEvent fails, it leaves WSA_INVALID_EVENT,
// which the destructor checks for.
TcpClient::TcpClient(TickClock& tick) : tick_(tick), sockets_(std::make_unique<Sockets>()) {
  (void)StartWinsock();  // a failure shows at the first socket(), with its error
  sockets_->network = ::WSACreateEvent();
  sockets_->interrupt = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TcpClient::~TcpClient() {
  // The socket is closed before the event it was selected on.
  Close();
  if (sockets_->network != WSA_INVALID_EVENT) ::WSACloseEvent(sockets_->network);
  if (sockets_->interrupt != nullptr) ::CloseHandle(sockets_->interrupt);
}

// Read sets peer_gone_ when the peer ends the stream, so the client reports closed even though the
// socket is held until Close().
bool TcpClient::IsOpen() const { return sockets_->socket != INVALID_SOCKET && !peer_gone_; }

void TcpClient::Interrupt() {
  // The flag is stored before the event is set, so a WaitFor that checks Interrupted() before
  // waiting sees it even when no event exists.
  interrupted_.store(true);
  if (sockets_->interrupt != nullptr) ::SetEvent(sockets_->interrupt);
}

TcpResult TcpClient::Connect(const std::string& host, std::uint16_t port) {
  Close();
  peer_ = host + ":" + std::to_string(port);
  if (Interrupted()) return Fail(TcpFailure::kStopped, "connect", 0);
  if (const int started = StartWinsock(); started != 0) return Fail(TcpFailure::kSocket, "WSAStartup", started);
  // One deadline covers every address tried below. The getaddrinfo call itself is not bounded by
  // it.
  const std::uint32_t deadline = After(tick_, connect_timeout_ms_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV because the service is the port as digits; AI_ADDRCONFIG returns only families
  // the host has an address for.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo returns Winsock's own error numbers (WSAHOST_NOT_FOUND).
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) return Fail(TcpFailure::kResolve, "getaddrinfo", rc);
  // This stands as the result when the deadline has already passed before the first address is
  // tried.
  TcpResult result = Fail(TcpFailure::kConnect, "connect", WSAETIMEDOUT);
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // The addresses share the deadline: with 3000 ms and a first address that takes 2800, the
    // second gets 200.
    if (DeadlinePassed(tick_.NowTick(), deadline)) break;
    result = ConnectOne(entry->ai_addr, static_cast<unsigned>(entry->ai_addrlen), entry->ai_family, deadline);
    // Only success or a stop request ends the loop early. Any other failure moves on to the next
    // address, and `result` keeps the last failure.
    if (result.ok() || result.failure == TcpFailure::kStopped) break;
  }
  ::freeaddrinfo(found);
  return result;
}

TcpResult TcpClient::ConnectOne(const void* address, unsigned address_len, int family, std::uint32_t deadline) {
  Sockets& sockets = *sockets_;
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
  sockets.socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (sockets.socket == INVALID_SOCKET) return Fail(TcpFailure::kSocket, "socket", ::WSAGetLastError());
  // Selecting before connect makes the socket non-blocking. connect then returns WSAEWOULDBLOCK at
  // once, and completion is signalled through FD_CONNECT.
  if (::WSAEventSelect(sockets.socket, sockets.network, FD_CONNECT) != 0) {
    const int err = ::WSAGetLastError();
    sockets.CloseSocket();
    return Fail(TcpFailure::kSocket, "WSAEventSelect", err);
  }
  const auto* sa = static_cast<const sockaddr*>(address);
  if (::connect(sockets.socket, sa, static_cast<int>(address_len)) != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
    const int err = ::WSAGetLastError();
    sockets.CloseSocket();
    return Fail(TcpFailure::kConnect, "connect", err);
  }
  const Wait wait = sockets.WaitFor(*this, FD_CONNECT, deadline);
  int err = 0;
  int err_len = sizeof err;
  // FD_CONNECT also arrives for a refused or failed connect, so SO_ERROR decides. A nonzero err
  // falls through to the last return with that error.
  if (wait == Wait::kReady && ::getsockopt(sockets.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                                           &err_len) == 0 && err == 0) {
    const BOOL one = TRUE;
    // Frames go out as single writes followed by a wait for the answer.
    ::setsockopt(sockets.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // A new connection clears the end seen on the previous one, so IsOpen holds again.
    peer_gone_ = false;
    return {};
  }
  // Reached on every wait that did not succeed, so `socket` is INVALID_SOCKET after any failure
  // here.
  sockets.CloseSocket();
  switch (wait) {
    case Wait::kInterrupted: return Fail(TcpFailure::kStopped, "connect", 0);
    case Wait::kDeadline: return Fail(TcpFailure::kConnect, "connect", WSAETIMEDOUT);
    case Wait::kFailed: return Fail(TcpFailure::kConnect, "WSAWaitForMultipleEvents", sockets.last_error);
    // kReady means FD_CONNECT came but SO_ERROR reported a failure; that error is returned below.
    case Wait::kReady: break;
  }
  return Fail(TcpFailure::kConnect, "connect", err);
}

// Sends until every byte has gone. The non-blocking socket may take only part of the data. Each
// wait for room gets a fresh limit of write_timeout_ms_, so the limit counts from the last
// progress, not from the start of the write.
TcpResult TcpClient::Write(std::span<const std::uint8_t> data) {
  Sockets& sockets = *sockets_;
  if (sockets.socket == INVALID_SOCKET) return Fail(TcpFailure::kNotOpen, "send", 0);
  std::size_t done = 0;
  while (done < data.size()) {
    // Pieces are capped at 2^30 bytes so the count fits in an int; a 3 GiB buffer goes out in at
    // least three sends.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1u << 30));
    const int sent = ::send(sockets.socket, reinterpret_cast<const char*>(data.data() + done), chunk, 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int err = ::WSAGetLastError();
    // Any error other than a full send buffer ends the write, reporting the bytes already sent.
    if (sent < 0 && err != WSAEWOULDBLOCK) return FailTransfer("send", err, done);
    // The peer's window is full: wait for room, bounded from the last progress.
    switch (sockets.WaitFor(*this, FD_WRITE | FD_CLOSE, After(tick_, write_timeout_ms_))) {
      case Wait::kReady: break;
      case Wait::kDeadline: return Fail(TcpFailure::kTimeout, "send", WSAETIMEDOUT, done);
      case Wait::kInterrupted: return Fail(TcpFailure::kStopped, "send", 0, done);
      case Wait::kFailed: return FailTransfer("WSAWaitForMultipleEvents", sockets.last_error, done);
    }
  }
  return TcpResult{TcpFailure::kNone, {}, done};
}

// recv is tried before any wait, so bytes already waiting are taken even after the deadline. Every
// wait in one call uses the same absolute deadline.
TcpResult TcpClient::Read(std::span<std::uint8_t> out, std::uint32_t deadline) {
  Sockets& sockets = *sockets_;
  if (sockets.socket == INVALID_SOCKET) return Fail(TcpFailure::kNotOpen, "recv", 0);
  std::size_t done = 0;
  while (done < out.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const int got = ::recv(sockets.socket, reinterpret_cast<char*>(out.data() + done), chunk, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    // A return of 0 is the peer's orderly close. The count read so far is still reported, and
    // IsOpen turns false.
    if (got == 0) {
      peer_gone_ = true;
      return Fail(TcpFailure::kClosed, "recv", 0, done);
    }
    const int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return FailTransfer("recv", err, done);
    switch (sockets.WaitFor(*this, FD_READ | FD_CLOSE, deadline)) {
      case Wait::kReady: break;
      case Wait::kDeadline: return Fail(TcpFailure::kTimeout, "recv", WSAETIMEDOUT, done);
      case Wait::kInterrupted: return Fail(TcpFailure::kStopped, "recv", 0, done);
      case Wait::kFailed: return FailTransfer("WSAWaitForMultipleEvents", sockets.last_error, done);
    }
  }
  return TcpResult{TcpFailure::kNone, {}, done};
}

bool TcpClient::HasPendingInput() {
  if (sockets_->socket == INVALID_SOCKET) return false;
  char byte = 0;
  // The socket is non-blocking (WSAEventSelect made it so): this never waits.
  return ::recv(sockets_->socket, &byte, 1, MSG_PEEK) > 0;
}

void TcpClient::Close() {
  // Both events are kept for the next Connect. The interrupt event is never reset, so an
  // interrupted client stays stopped.
  sockets_->CloseSocket();
  peer_gone_ = false;
}

}  // namespace drvvzt
