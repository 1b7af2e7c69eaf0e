// The Windows driver under Wine (drvvzt-console.exe; drvvzt.exe, the window
// program, as the service and with its window): the whole program between a
// pseudo-terminal station on a COM port of the Windows build's Wine prefix
// and the loopback message-server emulator, as fault_test.cpp has the Linux
// one. Skipped unless $DRVVZT_WINDOWS_BUILD names a Windows build
// (scripts/build-windows.sh; scripts/test.sh sets it). Each test ends with
// the count that matters: every object number the station heard "OK" for is
// at the server.
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exit_status.h"
#include "server/wire_format.h"
#include "tests/support/driver_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_driver.h"
#include "tools/lib/message_server_emulator.h"
#include "tools/lib/station_packet.h"

namespace drvvzt::testing {
namespace {

using namespace std::chrono_literals;
using tools::MessageServerEmulator;

class WineDriverTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!WindowsBuildDir().empty()) {
      EXPECT_TRUE(KeepWineServer());
    }
  }

  void SetUp() override {
    if (WindowsBuildDir().empty()) {
      GTEST_SKIP() << "no Windows build: set DRVVZT_WINDOWS_BUILD to scripts/build-windows.sh's BUILD_DIR";
    }
    ASSERT_TRUE(pty_.ok());
    port_.emplace(pty_.slave_path());
    ASSERT_TRUE(port_->ok());
    driver_.SetStopSignal(SIGINT);  // Ctrl-C to the Windows program
  }

  void TearDown() override { driver_.Kill(); }

  DriverConfig Config(std::uint16_t server_port) const {
    DriverConfig config;
    config.device = port_->DeviceName();
    config.server_port = server_port;
    return config;
  }

  void StartDriver(DriverProcess& driver, std::uint16_t server_port) {
    driver.Configure(Config(server_port));
    driver.SetStopSignal(SIGINT);
    ASSERT_TRUE(driver.StartCommand(WineDriverCommand()));
    ASSERT_TRUE(WaitReady(driver)) << driver.Output();
  }

  // Opening the port purges its input, so only an acknowledged probe shows
  // that packets are handled. Its object number is never among those counted.
  bool WaitReady(DriverProcess& driver) {
    return WaitReady([&driver] { return driver.Running(); });
  }
  bool WaitReady(const std::function<bool()>& running) {
    tools::StationPacketFields fields;
    fields.object_number = kProbeObject;
    const tools::StationPacket probe = tools::BuildStationPacket(fields);
    // Wine starting a program on a loaded machine takes seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && running()) {
      if (!station_->WriteMaster(probe.data(), probe.size())) return false;
      if (station_->DrainMaster(300).find(tools::kAcknowledgement) == std::string::npos) continue;
      station_->DrainMaster(300);  // acknowledgements of earlier probes still on their way
      return true;
    }
    return false;
  }

  static constexpr std::uint16_t kProbeObject = 0xFFFF;

  void WaitRegistered(MessageServerEmulator& server) {
    ASSERT_TRUE(server.WaitForType(mtPortState, 30s)) << driver_.Output();
  }

  // Packets for object numbers first..last, `gap` apart; the station's
  // acknowledgements are collected.
  void SendObjects(int first, int last, std::chrono::milliseconds gap = 5ms) {
    for (int n = first; n <= last; ++n) {
      tools::StationPacketFields fields;
      fields.object_number = static_cast<std::uint16_t>(n);
      const tools::StationPacket packet = tools::BuildStationPacket(fields);
      ASSERT_TRUE(station_->WriteMaster(packet.data(), packet.size()));
      sent_.push_back(n);
      std::this_thread::sleep_for(gap);
      acks_ += station_->DrainMaster(0);
    }
  }

  std::size_t AckCount() const {
    std::size_t n = 0;
    for (std::size_t at = acks_.find(tools::kAcknowledgement); at != std::string::npos;
         at = acks_.find(tools::kAcknowledgement, at + 1))
      ++n;
    return n;
  }

  // The acknowledgements so far, waiting up to timeout for one per sent packet.
  std::size_t WaitAcks(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (AckCount() < sent_.size() && std::chrono::steady_clock::now() < deadline) {
      acks_ += station_->DrainMaster(50);
    }
    return AckCount();
  }

  // Sent numbers not yet at the server, waiting up to timeout for there to
  // be none.
  std::vector<std::int32_t> WaitMissing(const MessageServerEmulator& server,
                                        std::chrono::milliseconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::vector<std::int32_t> missing = MissingNumbers(sent_, ServerObjectNumbers(server), {});
      if (missing.empty() || std::chrono::steady_clock::now() >= deadline) return missing;
      std::this_thread::sleep_for(50ms);
    }
  }

  static int ExitCode(const std::optional<int>& status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  TempDir dir_;
  PtyPair pty_;
  PtyPair* station_ = &pty_;  // the station's end of the line in use
  std::optional<WineComPort> port_;
  DriverProcess driver_{dir_.path().string()};
  std::vector<std::int32_t> sent_;
  std::string acks_;
};

TEST_F(WineDriverTest, PacketsAreAcknowledgedAndForwardedAndCtrlCStopsInOrder) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  StartDriver(driver_, server.Port());
  WaitRegistered(server);

  SendObjects(1, 50);
  EXPECT_EQ(WaitAcks(), sent_.size());
  EXPECT_EQ(WaitMissing(server), std::vector<std::int32_t>{}) << driver_.Output();

  EXPECT_EQ(ExitCode(driver_.Stop(20000)), kExitNothingLost) << driver_.Output();
  EXPECT_NE(driver_.Output().find("stopped; nothing lost"), std::string::npos) << driver_.Output();
}

TEST_F(WineDriverTest, ServerOutageIsSpooledAndDrainedWhenTheServerIsBack) {
  auto server = std::make_unique<MessageServerEmulator>();
  ASSERT_TRUE(server->Start());
  const std::uint16_t port = server->Port();
  StartDriver(driver_, port);
  WaitRegistered(*server);
  SendObjects(1, 20);
  ASSERT_EQ(WaitMissing(*server), std::vector<std::int32_t>{});

  server->Stop();
  server.reset();
  SendObjects(21, 60);
  EXPECT_EQ(WaitAcks(), sent_.size());
  const std::vector<std::int32_t> outage(sent_.begin() + 20, sent_.end());
  const std::multiset<std::int32_t> spooled = SpoolObjectNumbers(driver_.SpoolDir());
  EXPECT_EQ(MissingNumbers(outage, {}, spooled), std::vector<std::int32_t>{}) << "acknowledged, so on disk";

  MessageServerEmulator restarted;
  ASSERT_TRUE(restarted.Start(port));
  const std::vector<std::int32_t> all = sent_;
  sent_ = outage;
  EXPECT_EQ(WaitMissing(restarted, 60s), std::vector<std::int32_t>{}) << driver_.Output();
  sent_ = all;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!SpoolObjectNumbers(driver_.SpoolDir()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(SpoolObjectNumbers(driver_.SpoolDir()), std::multiset<std::int32_t>{}) << "drained";
  EXPECT_EQ(ExitCode(driver_.Stop(20000)), kExitNothingLost) << driver_.Output();
}

// As fault_test.cpp's kill: the Wine process dies at once with packets
// still arriving, and every one the station heard "OK" for reaches the
// server once the driver runs again.
TEST_F(WineDriverTest, KilledWhileEventsAreInFlightLosesNothingAcknowledged) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  StartDriver(driver_, server.Port());
  WaitRegistered(server);

  std::string stream;
  for (int n = 1; n <= 2000; ++n) {
    tools::StationPacketFields fields;
    fields.object_number = static_cast<std::uint16_t>(n);
    stream += tools::StationPacketText(fields);
    sent_.push_back(n);
  }
  ASSERT_TRUE(pty_.WriteMaster(stream));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (AckCount() < 5 && std::chrono::steady_clock::now() < deadline) acks_ += pty_.DrainMaster(5);
  driver_.Kill();
  acks_ += pty_.DrainMaster(50);

  const std::size_t acked = AckCount();
  ASSERT_GT(acked, 0u) << "the kill came before any acknowledgement";
  ASSERT_LT(acked, sent_.size()) << "the kill came after the whole stream";
  sent_.resize(acked);

  // What the kill cut off the line is the station's to send again; the
  // driver starts on a line with nothing from before.
  pty_.DrainMaster(50);
  DriverProcess again(dir_.path().string());
  StartDriver(again, server.Port());
  EXPECT_EQ(WaitMissing(server, 60s), std::vector<std::int32_t>{}) << again.Output();
  EXPECT_EQ(ExitCode(again.Stop(20000)), kExitNothingLost) << again.Output();
}

// The station's adapter pulled out of a running driver and plugged in again
// under the same COM port, as a USB adapter comes back.
TEST_F(WineDriverTest, DevicePulledAndPluggedBackIsOpenedAgainAndNothingIsLost) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  StartDriver(driver_, server.Port());
  WaitRegistered(server);
  SendObjects(1, 20);
  EXPECT_EQ(WaitAcks(), sent_.size());

  port_->Pull();
  pty_.CloseMaster();
  ASSERT_TRUE(driver_.WaitOutput(" lost: ", 20000)) << driver_.Output();
  EXPECT_TRUE(driver_.Running()) << driver_.Output();

  PtyPair replugged;
  ASSERT_TRUE(replugged.ok());
  ASSERT_TRUE(port_->Plug(replugged.slave_path()));
  station_ = &replugged;
  ASSERT_TRUE(WaitReady(driver_)) << driver_.Output();
  SendObjects(21, 40);
  EXPECT_EQ(WaitAcks(), sent_.size());
  EXPECT_EQ(WaitMissing(server), std::vector<std::int32_t>{}) << driver_.Output();
  EXPECT_EQ(ExitCode(driver_.Stop(20000)), kExitNothingLost) << driver_.Output();
  station_ = &pty_;
}

// drvvzt.exe, the program people start: its window runs the driver; a
// second one started in the same directory views it and, closed, leaves it
// running. Wine closes every top-level window of drvvzt.exe by name: the
// viewer's ends it, the driver's asks for the close code, under whose
// dialog the driver keeps handling the station.
TEST_F(WineDriverTest, TheWindowProgramRunsTheDriverAndASecondOneViewsIt) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display for Wine's windows (scripts/with-display.sh)";
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  driver_.Configure(Config(server.Port()));
  ASSERT_TRUE(driver_.StartCommand(WineWindowCommand()));
  ASSERT_TRUE(WaitReady(driver_)) << driver_.Output();
  WaitRegistered(server);
  SendObjects(1, 20);
  EXPECT_EQ(WaitAcks(), sent_.size());
  EXPECT_EQ(WaitMissing(server), std::vector<std::int32_t>{}) << driver_.Output();

  DriverProcess viewer(dir_.path().string());
  ASSERT_TRUE(viewer.StartCommand(WineWindowCommand()));
  ASSERT_TRUE(viewer.WaitOutput("viewing the driver that runs in this directory", 60000)) << viewer.Output();
  std::string out;
  ASSERT_EQ(RunInWine({"taskkill", "/IM", "drvvzt.exe"}, out), 0) << out;
  EXPECT_EQ(ExitCode(viewer.WaitExit(30000)), kExitViewerClosed) << viewer.Output();

  SendObjects(21, 40);
  EXPECT_EQ(WaitAcks(), sent_.size());
  EXPECT_EQ(WaitMissing(server), std::vector<std::int32_t>{}) << driver_.Output();
  EXPECT_TRUE(driver_.Running());
}

// Where it can make no window (Wine without a display), drvvzt.exe still
// serves the station, as drvvzt-console.exe would.
TEST_F(WineDriverTest, TheWindowProgramWithoutADisplayRunsTheDriverWithoutTheWindow) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  driver_.Configure(Config(server.Port()));
  driver_.SetEnvironment("DISPLAY", "");
  ASSERT_TRUE(driver_.StartCommand(WineWindowCommand()));
  ASSERT_TRUE(WaitReady(driver_)) << driver_.Output();
  WaitRegistered(server);
  SendObjects(1, 20);
  EXPECT_EQ(WaitAcks(), sent_.size());
  EXPECT_EQ(WaitMissing(server), std::vector<std::int32_t>{}) << driver_.Output();
  EXPECT_NE(driver_.Output().find("running without the window"), std::string::npos) << driver_.Output();
}

// The service control manager's way: "sc create" with --service --dir,
// "sc start", events handled, "sc stop"; the standard-error lines in
// drvvzt-service.log.
TEST_F(WineDriverTest, ServiceCreatedStartedAndStoppedWithSc) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  driver_.Configure(Config(server.Port()));
  const std::string name = "drvvzt-test-" + std::to_string(getpid());
  const std::string program = WineWindowCommand()[1];  // the window program runs the service
  const std::string bin_path =
      "\"" + WindowsPath(program) + "\" --service --dir \"" + WindowsPath(dir_.path().string()) + "\"";
  std::string out;
  ASSERT_EQ(RunInWine({"sc", "create", name, "binPath=", bin_path}, out), 0) << out;
  struct Deleted {
    const std::string& name;
    ~Deleted() {
      std::string ignored;
      RunInWine({"sc", "stop", name}, ignored);
      RunInWine({"sc", "delete", name}, ignored);
    }
  } deleted{name};

  ASSERT_EQ(RunInWine({"sc", "start", name}, out), 0) << out;
  ASSERT_TRUE(WaitReady([] { return true; })) << dir_.Read("drvvzt-service.log");
  WaitRegistered(server);
  SendObjects(1, 20);
  EXPECT_EQ(WaitAcks(), sent_.size());
  EXPECT_EQ(WaitMissing(server), std::vector<std::int32_t>{}) << dir_.Read("drvvzt-service.log");

  ASSERT_EQ(RunInWine({"sc", "stop", name}, out), 0) << out;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (dir_.Read("drvvzt-service.log").find("stopped; nothing lost") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(dir_.Read("drvvzt-service.log").find("stopped; nothing lost"), std::string::npos)
      << dir_.Read("drvvzt-service.log");
  // The manager hears of the stop once the driver has finished.
  while (RunInWine({"sc", "query", name}, out) == 0 && out.find("STOPPED") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(out.find("STOPPED"), std::string::npos) << out;
}

}  // namespace
}  // namespace drvvzt::testing
