// The test line on Windows under Wine: a COM port that com_port_relay points
// at a pseudo-terminal, the station's end over a loopback connection to the
// relay; see test_line.h and tests/wine/com_port_relay.cpp.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tests/support/test_line.h"

namespace drvvzt::testing {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Whether the socket has something to read (or has ended) within wait_ms.
bool Readable(SOCKET socket, int wait_ms) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, wait_ms) == 1;
}

// A connection to the relay with its answer to request: the line it was
// given ("COMn"), or the number a question asked for.
SOCKET AskRelay(const std::string& request, std::string& port) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const char* relay_port = std::getenv("DRVVZT_COM_RELAY");
  if (!started || relay_port == nullptr) return INVALID_SOCKET;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(std::atoi(relay_port)));
  if (socket == INVALID_SOCKET ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(socket, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    return INVALID_SOCKET;
  }
  std::string answer;
  char c = 0;
  while (::recv(socket, &c, 1, 0) == 1 && c != '\n') answer += c;
  if (answer.rfind("ERROR", 0) == 0 || answer.empty()) {
    ADD_FAILURE() << "com_port_relay: " << answer;
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  port = answer;
  return socket;
}

}  // namespace

struct TestLine::Station {
  SOCKET socket = INVALID_SOCKET;
  std::string port;  // "COMn"

  void Close() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    socket = INVALID_SOCKET;
  }
};

TestLine::TestLine() : station_(std::make_unique<Station>()) {
  station_->socket = AskRelay("NEW\n", station_->port);
  if (station_->socket == INVALID_SOCKET) {
    ADD_FAILURE() << "no COM port from com_port_relay (DRVVZT_COM_RELAY): run the test through ctest, whose "
                     "emulator scripts/build-windows.sh sets up";
    return;
  }
  device_path_ = "\\\\.\\" + station_->port;
}

TestLine::~TestLine() { station_->Close(); }

bool TestLine::ok() const { return station_->socket != INVALID_SOCKET; }

bool TestLine::Send(std::string_view bytes) {
  while (ok() && !bytes.empty()) {
    const int sent = ::send(station_->socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return ok();
}

std::string TestLine::Receive(std::size_t count, int timeout_ms) {
  std::string out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (ok() && out.size() < count && Readable(station_->socket, MsLeft(deadline))) {
    char buffer[4096];
    const int want = static_cast<int>(std::min(sizeof buffer, count - out.size()));
    const int got = ::recv(station_->socket, buffer, want, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

std::string TestLine::Drain(int timeout_ms) {
  std::string out;
  int wait_ms = timeout_ms;
  while (ok() && Readable(station_->socket, wait_ms)) {
    char buffer[4096];
    const int got = ::recv(station_->socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    wait_ms = 0;
  }
  return out;
}

namespace {

// The relay's count for the line on port; -1 when it has no line there.
int RelayQueued(const std::string& port) {
  std::string answer;
  const SOCKET socket = AskRelay("QUEUED " + port + "\n", answer);
  if (socket != INVALID_SOCKET) ::closesocket(socket);
  return std::atoi(answer.c_str());
}

}  // namespace

std::size_t TestLine::DeviceQueued() const {
  return static_cast<std::size_t>(std::max(0, RelayQueued(station_->port)));
}

bool TestLine::WaitDeviceQueued(std::size_t count, int timeout_ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (DeviceQueued() >= count) return true;
    if (Clock::now() >= deadline) return false;
    ::Sleep(5);
  }
}

// The relay closes the line once it sees the connection end: the device has
// vanished only when it says it has no line there any more.
void TestLine::Pull() {
  station_->Close();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (RelayQueued(station_->port) >= 0) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "com_port_relay still has a line on " << station_->port;
      return;
    }
    ::Sleep(2);
  }
}

bool TestLine::Back() {
  station_->Close();
  std::string port;
  station_->socket = AskRelay("BACK " + station_->port + "\n", port);
  return ok() && port == station_->port;
}

bool WaitHandleSignalled(WaitHandle handle, int wait_ms) {
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), static_cast<DWORD>(wait_ms)) == WAIT_OBJECT_0;
}

}  // namespace drvvzt::testing
