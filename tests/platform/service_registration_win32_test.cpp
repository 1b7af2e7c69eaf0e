// A line's service registered with the service manager, changed by a second
// install, read back and removed, under Wine's service manager (services.exe),
// which keeps every setting in the prefix's registry. What Wine cannot show
// (the account the service runs under, the restarts after a failure) is for a
// Windows PC; the README says so.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/service_registration.h"
#include "tests/support/system_facts.h"

namespace drvvzt {
namespace {

using namespace std::chrono_literals;

class ServiceRegistrationTest : public ::testing::Test {
protected:
  void SetUp() override {
    settings_.name = "drvvzt-registration-test-" + std::to_string(getpid());
    settings_.display_name = "drvvzt, station line test";
    settings_.description = "Protocol driver of the station line test";
    settings_.command_line = R"("C:\Program Files\drvvzt\drvvzt.exe" --service --dir "C:\ProgramData\drvvzt\test")";
    settings_.account = "NT AUTHORITY\\LocalService";
  }
  // A test that failed half-way leaves no service in the prefix; one that
  // passed has none to remove.
  void TearDown() override { (void)RemoveService(settings_.name, 5s); }

  ServiceSettings settings_;
};

TEST_F(ServiceRegistrationTest, RegisteredServiceReadsBackWithItsRecovery) {
  std::vector<SysError> refused;
  const SysError error = RegisterService(settings_, refused);
  ASSERT_TRUE(error.ok()) << error.Text();
  RegisteredService service;
  const SysError read = ReadRegisteredService(settings_.name, service);
  ASSERT_TRUE(read.ok()) << read.Text();
  EXPECT_EQ(service.settings.display_name, settings_.display_name);
  EXPECT_EQ(service.settings.description, settings_.description);
  EXPECT_EQ(service.settings.command_line, settings_.command_line);
  EXPECT_EQ(service.settings.account, settings_.account);
  EXPECT_TRUE(service.starts_automatically);
  // Wine's service manager takes the recovery actions without keeping them
  // and knows no restarts after a failure status of the program's own;
  // Windows keeps both.
  if (testing::UnderWine()) {
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].call, "ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)");
    EXPECT_EQ(service.restarts_after_failure_status, std::nullopt);
    if (!service.recovery) return;
  } else {
    EXPECT_EQ(refused.size(), 0u) << refused[0].Text();
    EXPECT_EQ(service.restarts_after_failure_status, true);
  }
  ASSERT_TRUE(service.recovery.has_value());
  EXPECT_EQ(service.recovery->restarts, ServiceRecoveryRestarts());
  EXPECT_EQ(service.recovery->other_actions, 0u);
  EXPECT_EQ(service.recovery->failure_count_reset, kServiceFailureCountReset);
}

// Running the installer again for a line changes its service in place.
TEST_F(ServiceRegistrationTest, RegisteringAgainChangesTheService) {
  std::vector<SysError> refused;
  ASSERT_TRUE(RegisterService(settings_, refused).ok());
  settings_.command_line = R"("D:\drvvzt\drvvzt.exe" --service --dir "D:\data\test")";
  settings_.display_name = "drvvzt, station line test (moved)";
  const SysError again = RegisterService(settings_, refused);
  ASSERT_TRUE(again.ok()) << again.Text();
  RegisteredService service;
  ASSERT_TRUE(ReadRegisteredService(settings_.name, service).ok());
  EXPECT_EQ(service.settings.command_line, settings_.command_line);
  EXPECT_EQ(service.settings.display_name, settings_.display_name);
}

TEST_F(ServiceRegistrationTest, RemovedServiceIsGoneAndRemovingAgainSaysSo) {
  std::vector<SysError> refused;
  ASSERT_TRUE(RegisterService(settings_, refused).ok());
  const SysError removed = RemoveService(settings_.name, 5s);
  ASSERT_TRUE(removed.ok()) << removed.Text();
  RegisteredService service;
  const SysError read = ReadRegisteredService(settings_.name, service);
  EXPECT_TRUE(read.Is(ErrorKind::kNotFound)) << read.Text();
  const SysError again = RemoveService(settings_.name, 5s);
  EXPECT_TRUE(again.Is(ErrorKind::kNotFound)) << again.Text();
  EXPECT_EQ(again.call, "OpenServiceW");
  EXPECT_EQ(again.path, settings_.name);
}

TEST_F(ServiceRegistrationTest, StartingAServiceThatIsNotThereFailsWithTheName) {
  const SysError error = StartRegisteredService(settings_.name);
  EXPECT_TRUE(error.Is(ErrorKind::kNotFound)) << error.Text();
  EXPECT_EQ(error.path, settings_.name);
}

}  // namespace
}  // namespace drvvzt
