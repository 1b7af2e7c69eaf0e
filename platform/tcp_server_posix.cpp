// The server side of TCP on POSIX sockets; see tcp_server.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tcp_server.h"

namespace drvvzt {
namespace {

// Formats as "a.b.c.d:port", taking the port out of network byte order.
std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

SysError ListenTcp(const std::string& address, std::uint16_t& port, ServerSocket& listener) {
  // Set first so that every failure below leaves the caller with no socket. `where` shows the
  // requested port, which is 0 when the system picks.
  listener = kNoServerSocket;
  const std::string where = address + ":" + std::to_string(port);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  // inet_pton returns 1 only for valid dotted IPv4 text; anything else is reported as kInvalid
  // with the text.
  if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
    return SysError::Of(ErrorKind::kInvalid, "address", address);
  }
  // SOCK_NONBLOCK keeps accept from waiting; SOCK_CLOEXEC keeps the socket out of exec'd programs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SysError::Of(errno, "socket", where);
  auto fail = [fd, &where](const char* call) {
    // errno is saved before close, which may overwrite it.
    const int saved = errno;
    ::close(fd);
    return SysError::Of(saved, call, where);
  };
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) return fail("bind");
  if (::listen(fd, 16) != 0) return fail("listen");
  socklen_t length = sizeof bound;
  // Reads back the port actually bound: a request for port 0 returns the one the kernel chose,
  // such as 40212.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail("getsockname");
  port = ntohs(bound.sin_port);
  listener = fd;
  return {};
}

SysError AcceptTcp(ServerSocket listener, ServerSocket& connection, std::string& peer) {
  connection = kNoServerSocket;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // accept4 sets the flags on the new socket in the same call.
  const int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // No pending connection, a signal, or a connection aborted before it was accepted all mean
    // "none waits", with no error.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return {};
    return SysError::Of(errno, "accept", "");
  }
  connection = fd;
  peer = AddressText(address);
  return {};
}

SysError WaitReadable(std::span<const ServerSocket> sockets, std::vector<bool>& ready, int timeout_ms) {
  std::vector<pollfd> fds;
  // Only POLLIN is asked for; poll reports POLLHUP and POLLERR regardless.
  for (const ServerSocket socket : sockets) fds.push_back({static_cast<int>(socket), POLLIN, 0});
  ready.assign(sockets.size(), false);
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
    if (errno == EINTR) return {};
    return SysError::Of(errno, "poll", "");
  }
  // A hangup or error counts as readable, so the caller's ReceiveNow meets the end or the error.
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return {};
}

SysError ReceiveNow(ServerSocket socket, std::span<std::uint8_t> into, std::size_t& got, bool& ended) {
  got = 0;
  ended = false;
  const ssize_t n = ::recv(static_cast<int>(socket), into.data(), into.size(), MSG_DONTWAIT);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return {};
  }
  if (n == 0) {
    ended = true;
    return {};
  }
  // Nothing to read yet: got 0, ended false, no error.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
  // Any other error, such as a reset, also ends the connection.
  ended = true;
  return SysError::Of(errno, "recv", "");
}

SysError SendNow(ServerSocket socket, std::span<const std::uint8_t> data, std::size_t& sent) {
  sent = 0;
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
  const ssize_t n = ::send(static_cast<int>(socket), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return {};
  }
  // A full send buffer is not an error: sent stays 0.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
  return SysError::Of(errno, "send", "");
}

void CloseTcp(ServerSocket socket, bool reset) {
  if (socket == kNoServerSocket) return;
  const int fd = static_cast<int>(socket);
  // Lingering on with a zero timeout discards unsent data.
  if (reset) {
    const linger hard{1, 0};  // close with RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd);
}

}  // namespace drvvzt
