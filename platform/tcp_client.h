// The server link's transport on the system's sockets: resolve a host name or
// address (IPv4 or IPv6), connect with a time limit, write completely with a
// bound, read an exact number of bytes by a deadline, close.
//
// Every limit is measured on the TickClock the client is given. Waits sleep on
// the socket and on a signal that Interrupt() raises, so an interrupted client
// stops waiting at once (name resolution itself is the one wait that cannot be
// cut) and a waiting client costs no wake-ups. POSIX (tcp_client_posix.cpp):
// poll() on the socket and an eventfd. Windows (tcp_client_win32.cpp):
// Winsock 2, WSAWaitForMultipleEvents on the socket's event and an event of
// its own. Failures carry the system's own error (errno, WSAGetLastError()).
//
// Not thread-safe, except Interrupt(): one client belongs to one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/transport.h"

namespace drvvzt {

class TcpClient final : public Transport {
public:
  explicit TcpClient(TickClock& tick = SystemTick());
  ~TcpClient() override;  // closes
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolution and every address tried, together (default 2500 ms).
  void SetConnectTimeout(int ms) { connect_timeout_ms_ = ms; }
  // How long a write may make no progress (default 3000 ms).
  void SetWriteTimeout(int ms) { write_timeout_ms_ = ms; }

  // Tries the host's addresses in turn until one connects.
  TcpResult Connect(const std::string& host, std::uint16_t port) override;
  // Never raises SIGPIPE.
  TcpResult Write(std::span<const std::uint8_t> data) override;
  TcpResult Read(std::span<std::uint8_t> out, std::uint32_t deadline) override;
  bool HasPendingInput() override;
  bool IsOpen() const override;
  void Close() override;
  void Interrupt() override;

private:
  // The connection and the interrupt signal as this system holds them.
  struct Sockets;

  // One of the addresses a name resolved to (the system's own address
  // structure, address_len bytes of the given family).
  TcpResult ConnectOne(const void* address, unsigned address_len, int family, std::uint32_t deadline);
  bool Interrupted() const { return interrupted_.load(); }
  TcpResult Fail(TcpFailure failure, const char* call, int err, std::size_t transferred = 0) const;
  // A failed transfer: a peer that has gone (reset, aborted) closes the
  // connection for good.
  TcpResult FailTransfer(const char* call, int err, std::size_t transferred);
  // Whether a system error of a transfer means the peer has gone.
  static bool PeerGoneError(int err);

  TickClock& tick_;
  int connect_timeout_ms_ = 2500;
  int write_timeout_ms_ = 3000;
  // "host:port" of the last Connect(), for the errors.
  std::string peer_;
  bool peer_gone_ = false;
  std::atomic<bool> interrupted_{false};
  std::unique_ptr<Sockets> sockets_;
};

}  // namespace drvvzt
