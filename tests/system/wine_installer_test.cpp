// The Windows installer (data/windows/drvvzt.nsi) under Wine, in the Windows
// build's own prefix: installed silently with a station line as a service,
// the installed driver handling a pseudo-terminal station on a COM port of
// the prefix and forwarding to the loopback message-server emulator, then
// uninstalled silently. Afterwards the service, the programs and the log-on
// entry are gone, and the line's data directory is still there with its
// drvvzt.ini and the spool files of the events the server never got.
//
// Skipped unless $DRVVZT_WINDOWS_BUILD names a Windows build that has an
// installer (scripts/package-windows.sh; scripts/test.sh makes both).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/wire_format.h"
#include "tests/support/driver_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wine_driver.h"
#include "tools/lib/message_server_emulator.h"
#include "tools/lib/station_packet.h"

namespace drvvzt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools::MessageServerEmulator;

constexpr char kRunKey[] = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Run)";

// Waits up to timeout for done() to hold; whether it did.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class WineInstallerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (WindowsBuildDir().empty() || WindowsInstallerPath().empty()) {
      GTEST_SKIP() << "no Windows installer: set DRVVZT_WINDOWS_BUILD to scripts/build-windows.sh's BUILD_DIR "
                      "after scripts/package-windows.sh";
    }
    // The prefix has one drvvzt installed at a time: the tests of this
    // program, which ctest runs side by side, take turns.
    turn_ = open((WindowsBuildDir() + "/installer/test-turn.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(turn_, 0);
    ASSERT_EQ(flock(turn_, LOCK_EX), 0);
    ASSERT_TRUE(KeepWineServer());
    program_dir_ = WineDriveC() + "/Program Files/drvvzt";
    data_dir_ = WineDriveC() + "/ProgramData/drvvzt/" + line_;
    // An earlier run that could not clean up leaves nothing for this one.
    Uninstall();
    ASSERT_FALSE(fs::exists(program_dir_ + "/drvvzt.exe")) << "drvvzt is installed in the prefix and stays";
    ASSERT_TRUE(pty_.ok());
    port_.emplace(pty_.slave_path());
    ASSERT_TRUE(port_->ok());
  }

  // The prefix is left as the other tests know it: nothing installed, no
  // line of this test's.
  void TearDown() override {
    if (!data_dir_.empty()) {
      Uninstall();
      std::error_code ec;
      fs::remove_all(data_dir_, ec);
      fs::remove_all(data_dir_ + "b", ec);  // a second line's
      const fs::path data_root = fs::path(data_dir_).parent_path();
      fs::remove(data_root / "uninstall.log", ec);
      fs::remove(data_root, ec);  // only when no other line is there
    }
    if (turn_ >= 0) close(turn_);  // the next test's turn
  }

  // The silent uninstall, as Apps & Features' QuietUninstallString runs it.
  // The uninstaller hands over to a copy of itself and returns at once: what
  // it does is waited for.
  void Uninstall() {
    if (!fs::exists(program_dir_ + "/uninstall.exe")) return;
    std::string output;
    RunInWine({program_dir_ + "/uninstall.exe", "/S"}, output);
    // Its last step.
    WaitFor([this] { return !fs::exists(program_dir_ + "/uninstall.exe"); }, 120s);
  }

  bool ServiceRegistered() {
    std::string output;
    RunInWine({"sc", "query", service_}, output);
    return output.find("SERVICE_NAME") != std::string::npos;
  }

  std::string RunValue() {
    std::string output;
    RunInWine({"reg", "query", kRunKey, "/v", service_}, output);
    return output;
  }

  // The driver handles packets: a probe is acknowledged. Its object number is
  // never among those counted.
  bool WaitReady() {
    tools::StationPacketFields fields;
    fields.object_number = 0xFFFF;
    const tools::StationPacket probe = tools::BuildStationPacket(fields);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!pty_.WriteMaster(probe.data(), probe.size())) return false;
      if (pty_.DrainMaster(300).find(tools::kAcknowledgement) == std::string::npos) continue;
      pty_.DrainMaster(300);  // acknowledgements of earlier probes still on their way
      return true;
    }
    return false;
  }

  // Sends object numbers first..last and waits for an acknowledgement of each.
  void SendAcknowledged(int first, int last) {
    std::string acks;
    for (int n = first; n <= last; ++n) {
      tools::StationPacketFields fields;
      fields.object_number = static_cast<std::uint16_t>(n);
      const tools::StationPacket packet = tools::BuildStationPacket(fields);
      ASSERT_TRUE(pty_.WriteMaster(packet.data(), packet.size()));
      sent_.push_back(n);
    }
    const auto count = [&acks] {
      std::size_t found = 0;
      for (auto at = acks.find(tools::kAcknowledgement); at != std::string::npos;
           at = acks.find(tools::kAcknowledgement, at + 1)) {
        ++found;
      }
      return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count() < static_cast<std::size_t>(last - first + 1) && std::chrono::steady_clock::now() < deadline) {
      acks += pty_.DrainMaster(50);
    }
    ASSERT_EQ(count(), static_cast<std::size_t>(last - first + 1)) << ServiceLog();
  }

  std::string ServiceLog() const { return ReadFile(data_dir_ + "/drvvzt-service.log"); }

  static std::string ReadFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

  int turn_ = -1;
  const std::string line_ = "test" + std::to_string(getpid());
  const std::string service_ = "drvvzt-" + line_;
  std::string program_dir_;
  std::string data_dir_;
  PtyPair pty_;
  std::optional<WineComPort> port_;
  std::vector<std::int32_t> sent_;
};

TEST_F(WineInstallerTest, ServiceLineInstalledForwardsEventsAndUninstallKeepsItsData) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  // The line's drvvzt.ini, there before the install: the installer keeps it.
  fs::create_directories(data_dir_);
  DriverProcess line(data_dir_);
  DriverConfig config;
  config.device = port_->DeviceName();
  config.server_port = server.Port();
  line.Configure(config);
  const std::string ini = ReadFile(data_dir_ + "/drvvzt.ini");

  std::string output;
  ASSERT_EQ(RunInWine({WindowsInstallerPath(), "/S", "/LINE=" + line_, "/MODE=service", "/AUTOSTART=1"}, output), 0)
      << output;
  EXPECT_TRUE(fs::exists(program_dir_ + "/drvvzt.exe"));
  EXPECT_TRUE(fs::exists(program_dir_ + "/drvvzt-console.exe"));
  EXPECT_TRUE(fs::exists(program_dir_ + "/manual/index.html"));
  EXPECT_EQ(ReadFile(data_dir_ + "/drvvzt.ini"), ini) << "an existing drvvzt.ini is the operator's";
  EXPECT_TRUE(ServiceRegistered());
  EXPECT_NE(RunValue().find("drvvzt.exe\" --dir \"C:\\ProgramData\\drvvzt\\" + line_ + "\""), std::string::npos)
      << RunValue();

  // The service the installer started is the line's driver.
  ASSERT_TRUE(WaitReady()) << ServiceLog();
  ASSERT_TRUE(server.WaitForType(mtPortState, 30s)) << ServiceLog();
  SendAcknowledged(1, 5);
  EXPECT_TRUE(WaitFor([&] { return MissingNumbers(sent_, ServerObjectNumbers(server), {}).empty(); }, 30s))
      << ServiceLog();

  // Events the server never gets wait in spool files.
  server.Stop();
  const std::vector<std::int32_t> forwarded = sent_;
  sent_.clear();
  SendAcknowledged(6, 8);
  const std::string spool_dir = data_dir_ + "/" + config.path_for_soob;
  EXPECT_EQ(SpoolObjectNumbers(spool_dir), (std::multiset<std::int32_t>{6, 7, 8}));

  Uninstall();
  EXPECT_FALSE(fs::exists(program_dir_)) << "the programs stay after the uninstall";
  EXPECT_FALSE(ServiceRegistered());
  EXPECT_EQ(RunValue().find(service_), std::string::npos) << RunValue();
  EXPECT_NE(RunInWine({"reg", "query", R"(HKLM\Software\drvvzt)"}, output), 0) << output;
  // The driver stopped in order, and what it held is on the disk.
  EXPECT_NE(ServiceLog().find("stopped; nothing lost"), std::string::npos) << ServiceLog();
  EXPECT_EQ(ReadFile(data_dir_ + "/drvvzt.ini"), ini);
  EXPECT_EQ(SpoolObjectNumbers(spool_dir), (std::multiset<std::int32_t>{6, 7, 8}));
  // A silent uninstall says where it left them.
  const std::string note = ReadFile(fs::path(data_dir_).parent_path() / "uninstall.log");
  EXPECT_NE(note.find(line_ + " (C:\\ProgramData\\drvvzt\\" + line_ + ")"), std::string::npos) << note;
}

// Run again for the same line, the installer changes how it runs, and the
// line never has two drivers: the service goes when it becomes a session
// line, the log-on entry when autostart is no longer chosen.
TEST_F(WineInstallerTest, LineSwitchedBetweenServiceAndSessionKeepsOneDriver) {
  MessageServerEmulator server;
  ASSERT_TRUE(server.Start());
  fs::create_directories(data_dir_);
  DriverProcess line(data_dir_);
  DriverConfig config;
  config.device = port_->DeviceName();
  config.server_port = server.Port();
  line.Configure(config);

  struct Step {
    const char* mode;
    const char* autostart;
    bool service;
    bool run_entry;
  };
  const Step steps[] = {
      {"service", "0", true, false},
      {"session", "1", false, true},
      {"service", "1", true, true},  // the entry now opens the service's viewer
      {"service", "0", true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.mode) + " autostart " + step.autostart);
    std::string output;
    ASSERT_EQ(RunInWine({WindowsInstallerPath(), "/S", "/LINE=" + line_, std::string("/MODE=") + step.mode,
                         std::string("/AUTOSTART=") + step.autostart},
                        output),
              0)
        << output;
    EXPECT_EQ(ServiceRegistered(), step.service);
    EXPECT_EQ(RunValue().find(service_) != std::string::npos, step.run_entry) << RunValue();
    RunInWine({"reg", "query", R"(HKLM\Software\drvvzt\Lines\)" + line_, "/v", "Mode"}, output);
    EXPECT_NE(output.find(step.mode), std::string::npos) << output;
  }

  // A second line installed beside it: the first line's service, stopped
  // while the programs are copied, runs again afterwards.
  const std::string second = line_ + "b";
  std::string output;
  ASSERT_EQ(RunInWine({WindowsInstallerPath(), "/S", "/LINE=" + second, "/MODE=session", "/AUTOSTART=0"}, output),
            0)
      << output;
  RunInWine({"sc", "query", service_}, output);
  EXPECT_NE(output.find("RUNNING"), std::string::npos) << output;
  RunInWine({"sc", "query", "drvvzt-" + second}, output);
  EXPECT_EQ(output.find("SERVICE_NAME"), std::string::npos) << output;
}

// Choices that cannot work stop a silent install before anything is copied
// or any line's directory is made.
TEST_F(WineInstallerTest, SilentInstallWithBadChoicesInstallsNothing) {
  struct Case {
    std::vector<std::string> given;
    int exit_status;
  };
  const Case cases[] = {
      {{"/LINE=line.1", "/MODE=service"}, 2},
      {{"/LINE=", "/MODE=service"}, 2},
      {{"/LINE=" + line_, "/MODE=daemon"}, 2},
      {{"/LINE=" + line_, "/OPERATOR="}, 2},
      // Refused by drvvzt-setup, the installer's own copy of which runs first.
      {{"/LINE=" + line_, "/OPERATOR=no-such-operator-7731"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given[0] + " " + c.given[1]);
    std::vector<std::string> command{WindowsInstallerPath(), "/S"};
    command.insert(command.end(), c.given.begin(), c.given.end());
    std::string output;
    EXPECT_EQ(RunInWine(command, output), c.exit_status) << output;
    EXPECT_FALSE(fs::exists(program_dir_)) << "installed despite the refusal";
    EXPECT_FALSE(fs::exists(data_dir_));
    Uninstall();
  }
}

// drvvzt-setup.exe, which the installer stops at any status but 0 (and 3
// for a line without a service): its statuses and the causes it names.
TEST(DrvvztSetupTool, ExitStatusesSayWhatWentWrong) {
  if (WindowsBuildDir().empty()) GTEST_SKIP() << "no Windows build: set DRVVZT_WINDOWS_BUILD";
  ASSERT_TRUE(KeepWineServer());
  const std::string tool = WindowsBuildDir() + "/drvvzt/tools/drvvzt-setup.exe";
  const std::string missing_line = "absent" + std::to_string(getpid());
  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
    std::string said;
  };
  const Case cases[] = {
      {{"service-remove", missing_line}, 3, "the line " + missing_line + " has no service (OpenServiceW"},
      {{"service-stop", missing_line}, 3, "has no service"},
      {{"data-dir", R"(C:\ProgramData\drvvzt-setup-test)", "--operator", "no-such-operator-7731"},
       1,
       "LookupAccountNameW no-such-operator-7731: "},
      {{"service-install", "two words", R"(C:\x)"}, 2, "needs a line name of 1 to 40 letters"},
      {{"data-dir", R"(C:\x)"}, 2, "data-dir needs --operator ACCOUNT"},
      {{"service-start", "line1", "--operator", "x"}, 2, "service-start takes no options"},
      {{"format", "C:"}, 2, "unknown command 'format'"},
      {{"--help"}, 0, "Exit status: 0 done; 1 the system refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> command{tool};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    std::string output;
    EXPECT_EQ(RunInWine(command, output), c.exit_status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
  }
  EXPECT_FALSE(fs::exists(WineDriveC() + "/ProgramData/drvvzt-setup-test")) << "made for an unknown operator";
}

}  // namespace
}  // namespace drvvzt::testing
