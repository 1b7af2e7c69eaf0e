// The two driver programs run the same driver: drvvzt never opens a window,
// whatever the display, and drvvzt-window shows its window where there is a
// display and runs as drvvzt does where there is none. Each registers on the
// server, tells the notify socket READY=1, stops in order on SIGTERM and
// exits 0.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/driver_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tools/lib/message_server_emulator.h"

namespace drvvzt::testing {
namespace {

using namespace std::chrono_literals;

struct ProgramCase {
  const char* name;
  bool window_program;
  std::vector<std::pair<std::string, std::string>> environment;  // an empty value removes the name
  const char* says;         // a line on standard error that tells how it runs
  const char* never_says;   // e.g. Qt looking for a display
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::pair<std::string, std::string>> kNoDisplay = {
    {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    std::copy(path.begin(), path.end(), address.sun_path);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return bound_; }
  const std::string& path() const { return path_; }
  std::string Receive(int timeout_ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return {};
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

class DriverProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(DriverProgramTest, RunsTheDriverAndStopsInOrder) {
  const ProgramCase& c = GetParam();
  const std::string program = c.window_program ? WindowProgramPath() : DriverProgramPath();
  if (program.empty()) GTEST_SKIP() << "program not built";
  tools::MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.ok());

  // A station line that opens: a port that does not would leave the window
  // waiting for the operator to read why.
  PtyPair station;
  ASSERT_TRUE(station.ok());
  DriverProcess driver(dir.path().string());
  DriverConfig config;
  config.device = station.slave_path();
  config.server_port = server.Port();
  driver.Configure(config);
  for (const auto& [name, value] : c.environment) driver.SetEnvironment(name, value);
  driver.SetEnvironment("NOTIFY_SOCKET", notify.path());
  ASSERT_TRUE(driver.Start(program));
  EXPECT_EQ(notify.Receive(20000), "READY=1") << driver.Output();
  ASSERT_TRUE(server.WaitForType(mtRegister, 20s)) << driver.Output();
  const std::optional<int> status = driver.Stop(8000);
  ASSERT_TRUE(status && WIFEXITED(*status)) << driver.Output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << driver.Output();
  const std::string out = driver.Output();
  EXPECT_NE(out.find(c.says), std::string::npos) << out;
  EXPECT_EQ(out.find(c.never_says), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DriverProgramTest,
    ::testing::Values(
        // No toolkit at all: a display it cannot reach is nothing to it.
        ProgramCase{"DriverWithAnUnreachableDisplay", false, {{"DISPLAY", ":31999"}}, "running without the window",
                    "qt.qpa"},
        ProgramCase{"WindowProgramWithADisplay", true, {}, "stopped; nothing lost", "without the window"},
        ProgramCase{"WindowProgramWithoutADisplay", true, kNoDisplay, "no display: running without the window",
                    "qt.qpa"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvvzt::testing
