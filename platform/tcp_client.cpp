// The TCP client's parts that are the same on every system; the sockets
// themselves are in tcp_client_posix.cpp and tcp_client_win32.cpp.
#include "platform/tcp_client.h"

namespace drvvzt {

TcpResult TcpClient::Fail(TcpFailure failure, const char* call, int err, std::size_t transferred) const {
  return TcpResult{failure, SysError::Of(err, call, peer_), transferred};
}

TcpResult TcpClient::FailTransfer(const char* call, int err, std::size_t transferred) {
  if (PeerGoneError(err)) {
    peer_gone_ = true;
    return Fail(TcpFailure::kClosed, call, err, transferred);
  }
  return Fail(TcpFailure::kSocket, call, err, transferred);
}

}  // namespace drvvzt
