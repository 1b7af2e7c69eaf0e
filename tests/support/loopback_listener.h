// A listening TCP socket on the loopback interface (127.0.0.1, or ::1) with a
// port the system chose, and the one connection it accepts: the server end of
// the TCP client's tests. POSIX sockets (loopback_listener_posix.cpp) or
// Winsock (loopback_listener_win32.cpp). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace drvvzt::testing {

class LoopbackListener {
public:
  explicit LoopbackListener(bool ipv6 = false);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Waits for the next connection; false when none came.
  bool Accept();
  // Sends all bytes on the accepted connection (a failed test when it cannot).
  void Send(const std::string& bytes);
  // Reads n bytes, fewer when the connection ends first.
  std::string Receive(std::size_t n);
  // Closes the accepted connection; with reset, the peer sees RST instead of FIN.
  void DropPeer(bool reset = false);
  // Stops listening: the port refuses connections from now on.
  void CloseListener();

private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace drvvzt::testing
