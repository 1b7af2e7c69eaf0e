// The TCP client on POSIX sockets: a non-blocking socket, poll() on it and on
// an eventfd that Interrupt() makes readable; see tcp_client.h.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/retry_eintr.h"
#include "platform/tcp_client.h"
#include "platform/tick_time.h"

namespace drvvzt {
namespace {

using platform_detail::RetryEintr;

// O_NONBLOCK is added to the descriptor's existing flags. connect() then reports EINPROGRESS and
// send/recv report EAGAIN instead of blocking, leaving the waiting to WaitReady's poll, which also
// watches the interrupt. Returns false if either fcntl call fails, with errno from that call.
bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// An absolute tick ms from now on the client's clock, which the waits compare against.
std::uint32_t After(TickClock& tick, int ms) {
  return TickAfter(tick.NowTick(), TickSpan(ms));
}

// What a wait ended with.
enum class Wait { kReady, kDeadline, kFailed, kInterrupted };

}  // namespace

// A descriptor of -1 means none is held.
struct TcpClient::Sockets {
  int fd = -1;
  // Readable once Interrupt() was called; never drained.
  int interrupt_fd = -1;

  // Waits until fd is ready for events or the tick reaches deadline; errno
  // tells why when it failed.
  Wait WaitReady(const TcpClient& client, int on, short events, std::uint32_t deadline) const {
    for (;;) {
      if (client.Interrupted()) return Wait::kInterrupted;
      // Unsigned subtraction and then a signed cast keep the remaining time right across a tick
      // wrap-around. A deadline already reached gives zero or less.
      const auto left = static_cast<std::int32_t>(deadline - client.tick_.NowTick());
      if (left <= 0) return Wait::kDeadline;
      pollfd entries[2] = {{on, events, 0}, {interrupt_fd, POLLIN, 0}};
      // Without an eventfd only the socket is polled, and an interrupt is seen only through the
      // flag at the top of the next pass.
      const nfds_t count = interrupt_fd >= 0 ? 2 : 1;
      const int ready = RetryEintr([&] { return poll(entries, count, left); });
      if (ready < 0) return Wait::kFailed;
      // The interrupt is tested before readiness, so a wait ends as kInterrupted even when the
      // socket became ready at the same moment. The eventfd is never drained, so every later wait
      // also ends at once.
      if (count == 2 && entries[1].revents != 0) return Wait::kInterrupted;
      // A return of 0 is poll's own timeout; the loop recomputes the time left and either polls
      // again or returns kDeadline.
      if (ready > 0) return Wait::kReady;
    }
  }
};

// FailTransfer turns these errors into kClosed and sets peer_gone_, so IsOpen() is false until
// Close() or a new Connect().
bool TcpClient::PeerGoneError(int err) {
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ECONNABORTED;
}

TcpClient::TcpClient(TickClock& tick) : tick_(tick), sockets_(std::make_unique<Sockets>()) {
  // When eventfd fails it returns -1, which leaves interrupt_fd at "none".
  sockets_->interrupt_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TcpClient::~TcpClient() {
  Close();
  if (sockets_->interrupt_fd >= 0) close(sockets_->interrupt_fd);
}

// A socket whose peer has gone counts as closed although its descriptor is still held.
bool TcpClient::IsOpen() const { return sockets_->fd >= 0 && !peer_gone_; }

// The flag stops waits not yet begun, and a Connect() that has not started resolving. The eventfd
// write wakes a poll already under way.
void TcpClient::Interrupt() {
  interrupted_.store(true);
  if (sockets_->interrupt_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(sockets_->interrupt_fd, &one, sizeof one);
  }
}

// peer_ is set before anything can fail, so every error names the target. The deadline starts
// before getaddrinfo, so slow resolution uses up connect time.
TcpResult TcpClient::Connect(const std::string& host, std::uint16_t port) {
  Close();
  peer_ = host + ":" + std::to_string(port);
  if (Interrupted()) return Fail(TcpFailure::kStopped, "connect", 0);
  const std::uint32_t deadline = After(tick_, connect_timeout_ms_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV because the service is the port's digits. AI_ADDRCONFIG returns only families
  // this host has an address for.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    // Only EAI_SYSTEM comes with an errno; the other codes are no system errors.
    return Fail(TcpFailure::kResolve, "getaddrinfo", rc == EAI_SYSTEM ? errno : 0);
  }
  // If the deadline has passed before the first address, this timeout is the result. Otherwise the
  // result is the last address's failure.
  TcpResult result = Fail(TcpFailure::kConnect, "connect", ETIMEDOUT);
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (DeadlinePassed(tick_.NowTick(), deadline)) break;
    result = ConnectOne(entry->ai_addr, entry->ai_addrlen, entry->ai_family, deadline);
    // Success or an interrupt ends the loop. Any other failure moves on to the next address under
    // the same shared deadline.
    if (result.ok() || result.failure == TcpFailure::kStopped) break;
  }
  freeaddrinfo(found);
  return result;
}

TcpResult TcpClient::ConnectOne(const void* address, unsigned address_len, int family, std::uint32_t deadline) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail(TcpFailure::kSocket, "socket", errno);
  if (!SetNonBlocking(fd)) {
    const int err = errno;
    close(fd);
    return Fail(TcpFailure::kSocket, "fcntl", err);
  }
  const auto* sa = static_cast<const sockaddr*>(address);
  // A non-blocking connect normally fails with EINPROGRESS and reports its completion through
  // POLLOUT. Any other error ends this address at once.
  if (RetryEintr([&] { return connect(fd, sa, address_len); }) != 0 && errno != EINPROGRESS) {
    const int err = errno;
    close(fd);
    return Fail(TcpFailure::kConnect, "connect", err);
  }
  const Wait wait = sockets_->WaitReady(*this, fd, POLLOUT, deadline);
  // Saved right away, before getsockopt or close can change errno.
  const int wait_errno = errno;
  int err = 0;
  socklen_t err_len = sizeof err;
  // POLLOUT only says the attempt has ended; SO_ERROR says whether it succeeded, for example by
  // holding ECONNREFUSED.
  if (wait == Wait::kReady && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0) {
    const int one = 1;
    // Frames go out as single writes followed by a wait for the answer.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockets_->fd = fd;
    peer_gone_ = false;
    return {};
  }
  close(fd);
  switch (wait) {
    case Wait::kInterrupted: return Fail(TcpFailure::kStopped, "connect", 0);
    case Wait::kDeadline: return Fail(TcpFailure::kConnect, "connect", ETIMEDOUT);
    case Wait::kFailed: return Fail(TcpFailure::kConnect, "poll", wait_errno);
    case Wait::kReady: break;
  }
  // Ready but not connected: err holds what the attempt ended with.
  return Fail(TcpFailure::kConnect, "connect", err);
}

TcpResult TcpClient::Write(std::span<const std::uint8_t> data) {
  const int fd = sockets_->fd;
  if (fd < 0) return Fail(TcpFailure::kNotOpen, "send", 0);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t sent =
        RetryEintr([&] { return send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL); });
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FailTransfer("send", errno, done);
    // The peer's window is full: wait for room, bounded from the last progress.
    switch (sockets_->WaitReady(*this, fd, POLLOUT, After(tick_, write_timeout_ms_))) {
      case Wait::kReady: break;
      // done tells the caller how many bytes did go out.
      case Wait::kDeadline: return Fail(TcpFailure::kTimeout, "send", ETIMEDOUT, done);
      case Wait::kInterrupted: return Fail(TcpFailure::kStopped, "send", 0, done);
      case Wait::kFailed: return FailTransfer("poll", errno, done);
    }
  }
  return TcpResult{TcpFailure::kNone, {}, done};
}

// Unlike Write, one deadline covers the whole read. Partial counts come back in every failure.
TcpResult TcpClient::Read(std::span<std::uint8_t> out, std::uint32_t deadline) {
  const int fd = sockets_->fd;
  if (fd < 0) return Fail(TcpFailure::kNotOpen, "recv", 0);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = RetryEintr([&] { return recv(fd, out.data() + done, out.size() - done, 0); });
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    // recv returning 0 is the peer's orderly shutdown; the connection is treated as gone for good.
    if (got == 0) {
      peer_gone_ = true;
      return Fail(TcpFailure::kClosed, "recv", 0, done);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailTransfer("recv", errno, done);
    switch (sockets_->WaitReady(*this, fd, POLLIN, deadline)) {
      case Wait::kReady: break;
      case Wait::kDeadline: return Fail(TcpFailure::kTimeout, "recv", ETIMEDOUT, done);
      case Wait::kInterrupted: return Fail(TcpFailure::kStopped, "recv", 0, done);
      case Wait::kFailed: return FailTransfer("poll", errno, done);
    }
  }
  return TcpResult{TcpFailure::kNone, {}, done};
}

bool TcpClient::HasPendingInput() {
  if (sockets_->fd < 0) return false;
  std::uint8_t byte = 0;
  // MSG_PEEK leaves the byte queued, and MSG_DONTWAIT keeps the call from blocking. End of stream
  // (0) or an error gives false.
  const ssize_t got = RetryEintr([&] { return recv(sockets_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); });
  return got > 0;
}

// interrupted_ and the eventfd are left as they are, so a client once interrupted stays
// interrupted, and later Connect() calls fail with kStopped.
void TcpClient::Close() {
  if (sockets_->fd >= 0) {
    close(sockets_->fd);
    sockets_->fd = -1;
  }
  peer_gone_ = false;
}

}  // namespace drvvzt
