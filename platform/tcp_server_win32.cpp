// The server side of TCP on Winsock 2: sockets made non-blocking with
// ioctlsocket, WSAPoll for the wait; see tcp_server.h.
#include "platform/tcp_server.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

// ServerSocket is an intptr_t holding the SOCKET value unchanged.
SOCKET ToSocket(ServerSocket socket) { return static_cast<SOCKET>(socket); }

// Reads WSAGetLastError, so it must run before any other Winsock call that could change it.
SysError SocketError(std::string_view call, std::string_view where) {
  return SysError::Of(::WSAGetLastError(), call, where);
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// A nonzero FIONBIO argument turns non-blocking mode on.
bool SetNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

SysError ListenTcp(const std::string& address, std::uint16_t& port, ServerSocket& listener) {
  listener = kNoServerSocket;
  const std::string where = address + ":" + std::to_string(port);
  // Winsock is started before any call below that needs it; WSAStartup returns its error directly.
  if (const int started = platform_detail::StartWinsock(); started != 0) {
    return SysError::Of(started, "WSAStartup", where);
  }
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
    return SysError::Of(ErrorKind::kInvalid, "address", address);
  }
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return SocketError("socket", where);
  // The error is taken before closesocket, which may change the last error.
  auto fail = [socket, &where](const char* call) {
    const SysError error = SocketError(call, where);
    ::closesocket(socket);
    return error;
  };
  // No SO_REUSEADDR: on Windows it lets a second listener take a port in use.
  if (!SetNonBlocking(socket)) return fail("ioctlsocket");
  // The listener is non-blocking from here on, so accept returns WSAEWOULDBLOCK instead of
  // waiting.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) return fail("bind");
  if (::listen(socket, 16) != 0) return fail("listen");
  int length = sizeof bound;
  // Reads back the port actually bound, which matters when port 0 let the system pick one.
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail("getsockname");
  port = ntohs(bound.sin_port);
  listener = static_cast<ServerSocket>(socket);
  return {};
}

SysError AcceptTcp(ServerSocket listener, ServerSocket& connection, std::string& peer) {
  connection = kNoServerSocket;
  sockaddr_in address{};
  int length = sizeof address;
  const SOCKET socket = ::accept(ToSocket(listener), reinterpret_cast<sockaddr*>(&address), &length);
  if (socket == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    // WSAECONNRESET means a connection was reset before it was accepted; it counts as none
    // waiting.
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return {};
    return SysError::Of(error, "accept", "");
  }
  // The accepted socket is set non-blocking on its own. On failure it is closed, and `connection`
  // stays kNoServerSocket.
  if (!SetNonBlocking(socket)) {
    const SysError error = SocketError("ioctlsocket", "");
    ::closesocket(socket);
    return error;
  }
  connection = static_cast<ServerSocket>(socket);
  peer = AddressText(address);
  return {};
}

SysError WaitReadable(std::span<const ServerSocket> sockets, std::vector<bool>& ready, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  // POLLRDNORM also signals a pending connection on a listener, so listeners and connections can
  // share one wait.
  for (const ServerSocket socket : sockets) fds.push_back({ToSocket(socket), POLLRDNORM, 0});
  ready.assign(sockets.size(), false);
  // An empty set sleeps out the timeout instead of calling WSAPoll. A negative timeout, which
  // means no limit to WSAPoll, sleeps 0 here.
  if (fds.empty()) {
    ::Sleep(static_cast<DWORD>(timeout_ms > 0 ? timeout_ms : 0));
    return {};
  }
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms) == SOCKET_ERROR) {
    return SocketError("poll", "");
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // A hangup or error counts as readable, so ReceiveNow meets the end or the error.
    ready[i] = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
  }
  return {};
}

SysError ReceiveNow(ServerSocket socket, std::span<std::uint8_t> into, std::size_t& got, bool& ended) {
  got = 0;
  ended = false;
  // The socket is non-blocking, so with nothing buffered recv fails with WSAEWOULDBLOCK instead of
  // waiting.
  const int n = ::recv(ToSocket(socket), reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()), 0);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return {};
  }
  if (n == 0) {
    // A return of 0 is the peer's orderly close.
    ended = true;
    return {};
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return {};
  // Any other error, such as WSAECONNRESET, also ends the connection.
  ended = true;
  return SysError::Of(error, "recv", "");
}

SysError SendNow(ServerSocket socket, std::span<const std::uint8_t> data, std::size_t& sent) {
  sent = 0;
  const int n =
      ::send(ToSocket(socket), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0);
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return {};
  }
  const int error = ::WSAGetLastError();
  // A full send buffer is not an error: sent stays 0.
  if (error == WSAEWOULDBLOCK) return {};
  return SysError::Of(error, "send", "");
}

void CloseTcp(ServerSocket socket, bool reset) {
  if (socket == kNoServerSocket) return;
  // Lingering on with a zero timeout discards unsent data.
  if (reset) {
    const linger hard{1, 0};  // close with RST instead of FIN
    ::setsockopt(ToSocket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  }
  ::closesocket(ToSocket(socket));
}

}  // namespace drvvzt
