// The server side of TCP, as the message-server emulator (tools/lib/) needs
// it: a listening IPv4 socket, the connections it accepts, all non-blocking,
// and one wait on several of them. POSIX sockets (tcp_server_posix.cpp),
// Winsock 2 (tcp_server_win32.cpp). Failures carry the system's own error
// and name the step ("address", "socket", "bind", "listen", "getsockname",
// "accept", "poll", "recv", "send") and the address it was made on.
//
// A socket belongs to one thread; the functions themselves are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace drvvzt {

using ServerSocket = std::intptr_t;
inline constexpr ServerSocket kNoServerSocket = -1;

// Listens on address:port (an IPv4 address in dotted form; port 0: one the
// system picks), and sets port to the one bound.
SysError ListenTcp(const std::string& address, std::uint16_t& port, ServerSocket& listener);
// The next connection waiting on the listener, non-blocking, and its remote
// address ("127.0.0.1:40212"); kNoServerSocket (and no error) when none waits.
SysError AcceptTcp(ServerSocket listener, ServerSocket& connection, std::string& peer);
// Waits up to timeout_ms until a socket has something to read or has ended;
// ready[i] says which. A wait cut short by a signal is no error: none is ready.
SysError WaitReadable(std::span<const ServerSocket> sockets, std::vector<bool>& ready, int timeout_ms);
// Reads what has come: got 0 with ended at the peer's end (or a reset), got 0
// without when nothing has come yet.
SysError ReceiveNow(ServerSocket socket, std::span<std::uint8_t> into, std::size_t& got, bool& ended);
// Sends what the socket takes now; sent may be less than asked.
SysError SendNow(ServerSocket socket, std::span<const std::uint8_t> data, std::size_t& sent);
// Closes the socket; with reset the peer sees RST instead of FIN.
void CloseTcp(ServerSocket socket, bool reset = false);

}  // namespace drvvzt
