// The driver as a service sees it: without a display, under systemd's notify
// socket, and started twice in one working directory.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/driver_process.h"
#include "tests/support/temp_dir.h"
#include "tools/lib/message_server_emulator.h"

namespace drvvzt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Without a built driver program there is nothing to run, so every test here is skipped rather
    // than failed.
    if (DriverProgramPath().empty()) GTEST_SKIP() << "drvvzt program not built";
    // The emulator starts before each test so that Config() can hand its port to the driver.
    ASSERT_TRUE(server_.Start());
  }
  // The device is a path in the test's temporary directory that no test creates, so no station is
  // ever attached.
  DriverConfig Config() const {
    DriverConfig config;
    config.device = dir_.File("no-station");  // COM1, but not chosen: COM255
    config.server_port = server_.Port();
    return config;
  }
  void Headless(DriverProcess& driver) const {
    // The variables are set to empty strings rather than removed.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) driver.SetEnvironment(name, "");
  }
  // The status file appears once start-up has finished.
  bool WaitStatus(DriverProcess& driver) const {
    // The wait gives up early if the driver exits, so a driver that dies during start-up fails at
    // once instead of after 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && driver.Running()) {
      if (fs::exists(dir_.File("drvvzt.status"))) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static int ExitCode(const std::optional<int>& status) {
    // Gives -1 when there is no status or the process ended by a signal, so a killed driver never
    // passes as exit code 0.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // Each test's working directory for the driver; the status, lock and ini files are looked for
  // here.
  TempDir dir_;
  tools::MessageServerEmulator server_;
};

TEST_F(ServiceTest, RunsWithoutADisplayAndStopsInOrderOnSigterm) {
  DriverProcess driver(dir_.path().string());
  driver.Configure(Config());
  Headless(driver);
  ASSERT_TRUE(driver.Start());
  ASSERT_TRUE(WaitStatus(driver)) << driver.Output();
  // A register message at the emulator shows the driver reached the server without a window.
  ASSERT_TRUE(server_.WaitForType(mtRegister, 20s)) << driver.Output();
  EXPECT_EQ(ExitCode(driver.Stop(8000)), 0) << driver.Output();
  EXPECT_NE(driver.Output().find("without the window"), std::string::npos) << driver.Output();
}

TEST_F(ServiceTest, SecondDriverInTheSameDirectoryTouchesNothing) {
  DriverProcess first(dir_.path().string());
  first.Configure(Config());
  Headless(first);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(WaitStatus(first)) << first.Output();
  ASSERT_TRUE(server_.WaitForConnections(1, 20s));
  // Taken after the first driver is up, so a later mismatch can only come from the second driver.
  const std::string ini_before = dir_.Read("drvvzt.ini");

  DriverProcess second(dir_.path().string());
  // The second driver gets no Configure of its own and finds the directory as the first one left
  // it.
  Headless(second);
  ASSERT_TRUE(second.Start());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (second.Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The loop above lets the second driver exit by itself; Stop then only collects its status,
  // which must be 3.
  EXPECT_EQ(ExitCode(second.Stop(1000)), 3);
  EXPECT_NE(second.Output().find("Драйвер уже запущен в этой папке."), std::string::npos) << second.Output();
  EXPECT_EQ(dir_.Read("drvvzt.ini"), ini_before);
  EXPECT_TRUE(first.Running());
  // The emulator must still have only the first driver's connection.
  EXPECT_EQ(server_.Connections().size(), 1u) << "the second driver made no connection";
  EXPECT_EQ(ExitCode(first.Stop(8000)), 0);
}

// READY=1 once start-up has finished and STOPPING=1 at the stop, on the socket
// systemd names in NOTIFY_SOCKET.
TEST_F(ServiceTest, TellsTheNotifySocketWhenReadyAndWhenStopping) {
  const std::string socket_path = dir_.File("notify");
  // This is a datagram socket, the kind systemd's notify socket is.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that the zero-initialised address keeps a
  // terminating NUL.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Returns an empty string on timeout, error or an empty datagram, so a silent driver fails the
  // comparison instead of hanging the test.
  auto receive = [fd](int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::string();
    char buffer[256];
    // A datagram longer than the 256-byte buffer is cut short.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };

  DriverProcess driver(dir_.path().string());
  driver.Configure(Config());
  Headless(driver);
  driver.SetEnvironment("NOTIFY_SOCKET", socket_path);
  ASSERT_TRUE(driver.Start());
  // The comparison is exact, so the datagram must hold READY=1 and nothing else.
  EXPECT_EQ(receive(20000), "READY=1") << driver.Output();
  ::kill(driver.pid(), SIGTERM);
  // SIGTERM is sent by hand so that STOPPING=1 can be read before Stop() collects the exit status.
  EXPECT_EQ(receive(20000), "STOPPING=1") << driver.Output();
  EXPECT_EQ(ExitCode(driver.Stop(8000)), 0);
  ::close(fd);
}

// A service manager names the working directory with --dir rather than
// starting the program in it; a directory that is not there, a --dir without
// one and --service on a system without a service mode end it at once.
TEST_F(ServiceTest, DirOptionNamesTheWorkingDirectory) {
  TempDir elsewhere;  // the directory the program is started in
  // The writer is never started; its Configure puts the driver's configuration into dir_, the
  // directory --dir names.
  DriverProcess writer(dir_.path().string());
  writer.Configure(Config());
  DriverProcess driver(elsewhere.path().string());
  Headless(driver);
  ASSERT_TRUE(driver.StartCommand({DriverProgramPath(), "--dir", dir_.path().string()}));
  ASSERT_TRUE(WaitStatus(driver)) << driver.Output();
  ASSERT_TRUE(server_.WaitForType(mtRegister, 20s)) << driver.Output();
  EXPECT_TRUE(fs::exists(dir_.File("drvvzt.lock")));
  // Neither the lock nor the status file may be written in the directory the program was started
  // in.
  EXPECT_FALSE(fs::exists(elsewhere.File("drvvzt.status"))) << "nothing of the driver's where it was started";
  EXPECT_EQ(ExitCode(driver.Stop(8000)), 0) << driver.Output();

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exit_code;
    const char* says;
  };
  // A missing directory ends with status 1; a bad command line ends with status 2.
  const Case cases[] = {
      {"a directory that is not there", {"--dir", dir_.File("missing")}, 1, "missing"},
      {"--dir without a directory", {"--dir"}, 2, "--dir"},
      {"--service on Linux", {"--service", "--dir", dir_.path().string()}, 2, "--service is for Windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverProcess refused(elsewhere.path().string());
    std::vector<std::string> command{DriverProgramPath()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(refused.StartCommand(command));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (refused.Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ExitCode(refused.Stop(1000)), c.exit_code) << refused.Output();
    EXPECT_NE(refused.Output().find(c.says), std::string::npos) << refused.Output();
  }
  // A refused --dir must not create the directory it was given.
  EXPECT_FALSE(fs::exists(dir_.File("missing")));
}

}  // namespace
}  // namespace drvvzt::testing
