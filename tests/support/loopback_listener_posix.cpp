// The loopback listener on POSIX sockets; see loopback_listener.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/loopback_listener.h"

namespace drvvzt::testing {

// The listening and the accepted descriptors; -1 means none is open.
struct LoopbackListener::Sockets {
  int listener = -1;
  int peer = -1;
};

// ok_ ends false when bind or listen fails; a failed socket() yields -1, on which bind fails too.
LoopbackListener::LoopbackListener(bool ipv6) : sockets_(std::make_unique<Sockets>()) {
  const int family = ipv6 ? AF_INET6 : AF_INET;
  sockets_->listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!ipv6) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0 in addr, so the system picks a free one, read back below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(sockets_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    ok_ = bind(sockets_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Backlog of 4 pending connections; listen is skipped once bind has failed.
  ok_ = ok_ && listen(sockets_->listener, 4) == 0;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // Reads back the chosen port; the zeroed storage leaves port() at 0 if this fails.
  getsockname(sockets_->listener, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(!ipv6 ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                      : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

LoopbackListener::~LoopbackListener() {
  // DropPeer and CloseListener set their descriptor to -1, so nothing is closed twice.
  if (sockets_->peer >= 0) close(sockets_->peer);
  if (sockets_->listener >= 0) close(sockets_->listener);
}

bool LoopbackListener::Accept() {
  // Blocks until a client connects.
  sockets_->peer = accept(sockets_->listener, nullptr, nullptr);
  return sockets_->peer >= 0;
}

void LoopbackListener::Send(const std::string& bytes) {
  // One send call; a short write fails the test through ASSERT_EQ.
  ASSERT_EQ(send(sockets_->peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

std::string LoopbackListener::Receive(std::size_t n) {
  std::string got(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = recv(sockets_->peer, got.data() + done, n - done, 0);
    // 0 means the peer closed and a negative value an error; either ends the loop and the string
    // is cut to what arrived.
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  got.resize(done);
  return got;
}

void LoopbackListener::DropPeer(bool reset) {
  if (reset) {
    // Linger on with a zero timeout makes close discard unsent data and send RST.
    linger hard{1, 0};
    setsockopt(sockets_->peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  close(sockets_->peer);
  sockets_->peer = -1;
}

void LoopbackListener::CloseListener() {
  close(sockets_->listener);
  sockets_->listener = -1;
}

}  // namespace drvvzt::testing
