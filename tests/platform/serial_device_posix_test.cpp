// The serial device on termios: its failures named by errno and the POSIX
// calls, with their causes, and the COMn names of Linux, on real
// pseudo-terminals. What every system does alike is in serial_device_test.cpp.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/serial_port_names.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::PtyPair;
using testing::TempDir;

// Arms failures through the system-call table and drops what a failing test
// left armed, so it cannot leak into the next test.
class SerialFaults : public ::testing::Test {
protected:
  ~SerialFaults() override { serial_faults::Clear(); }
};

TEST(SysErrorText, NamesTheCallThePathAndTheSystemText) {
  struct Case {
    SysError error;
    std::string text;
  };
  const Case cases[] = {
      {SysError::Of(EACCES, "open", "/dev/ttyUSB0"), "open /dev/ttyUSB0: Permission denied"},
      {SysError::Of(EIO, "read", ""), "read: Input/output error"},
      {SysError::Of(ENOENT, "", ""), "No such file or directory"},
      {SysError{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.Text(), c.text);
    EXPECT_EQ(c.error.ok(), c.text.empty());
  }
}

TEST(SerialOpenCauses, FollowTheFailedCallAndErrno) {
  struct Case {
    int error_number;
    const char* call;
    SerialOpenCause cause;
  };
  const Case cases[] = {
      {0, "", SerialOpenCause::kNone},
      {ENOENT, "open", SerialOpenCause::kNoDevice},
      {ENODEV, "open", SerialOpenCause::kNoDevice},
      {ENXIO, "open", SerialOpenCause::kNoDevice},
      {EACCES, "open", SerialOpenCause::kPermission},
      // A device policy (systemd's DevicePolicy=/DeviceAllow=) or a security
      // module refuses with EPERM whatever the file's permissions say.
      {EPERM, "open", SerialOpenCause::kNotPermitted},
      {EBUSY, "open", SerialOpenCause::kBusy},  // TIOCEXCL held by someone else
      {EWOULDBLOCK, "flock", SerialOpenCause::kBusy},
      {EBUSY, "ioctl(TIOCEXCL)", SerialOpenCause::kBusy},
      {EIO, "tcsetattr", SerialOpenCause::kLineSettings},
      {EINVAL, "tcsetattr", SerialOpenCause::kLineSettings},  // settings that did not take
      {ENOTTY, "tcgetattr", SerialOpenCause::kLineSettings},
      {EINVAL, "cfsetspeed", SerialOpenCause::kLineSettings},
      {ENOTTY, "isatty", SerialOpenCause::kOther},
      {EIO, "open", SerialOpenCause::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error_number));
    EXPECT_EQ(OpenCauseOf(SysError::Of(c.error_number, c.call, "/dev/ttyUSB0")), c.cause);
  }
}

TEST(SerialOpenCauses, TheMessageKeepsTheSystemError) {
  EXPECT_EQ(OpenFailureMessage(SysError::Of(EACCES, "open", "/dev/ttyUSB0")),
            "permission denied, add the user to group dialout "
            "(open /dev/ttyUSB0: Permission denied)");
  EXPECT_EQ(OpenFailureMessage(SysError::Of(EPERM, "open", "/dev/ttyAMA0")),
            "not permitted by a device policy or security module (e.g. the service's DeviceAllow=) "
            "(open /dev/ttyAMA0: Operation not permitted)");
}

// What each kind of unusable device gives from Open, on real files and
// pseudo-terminals where the system can produce the failure, through the
// system-call table where it cannot (the tests run as root).
TEST_F(SerialFaults, OpenReportsTheCallThePathAndTheCause) {
  TempDir dir;
  dir.Write("plain.txt", "not a terminal");
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int holder = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  PtyPair free_pty;
  ASSERT_TRUE(free_pty.ok());

  struct Case {
    const char* what;
    std::string path;
    const char* armed_call;  // nullptr: nothing armed
    int armed_errno;
    const char* call;
    SerialOpenCause cause;
  };
  const Case cases[] = {
      {"missing", dir.File("missing-device"), nullptr, 0, "open", SerialOpenCause::kNoDevice},
      {"empty name", "", nullptr, 0, "open", SerialOpenCause::kNoDevice},
      {"plain file", dir.File("plain.txt"), nullptr, 0, "isatty", SerialOpenCause::kOther},
      {"locked by another holder", pty.slave_path(), nullptr, 0, "flock",
       SerialOpenCause::kBusy},
      {"no permission", free_pty.slave_path(), "open", EACCES, "open",
       SerialOpenCause::kPermission},
      {"refused by a device policy", free_pty.slave_path(), "open", EPERM, "open",
       SerialOpenCause::kNotPermitted},
      {"exclusive mode held", free_pty.slave_path(), "open", EBUSY, "open",
       SerialOpenCause::kBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.armed_call) serial_faults::Fail(c.armed_call, c.armed_errno);
    SerialDevice device;
    SysError error = device.Open(c.path);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(error.call, c.call);
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(OpenCauseOf(error), c.cause) << error.Text();
  }
  ::close(holder);
  SerialDevice device;
  EXPECT_TRUE(device.Open(free_pty.slave_path()).ok()) << "every armed failure was used up";
}

TEST(SerialDeviceOpen, IsExclusiveWithinThisProcessAndReleasedOnClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialDevice first;
  ASSERT_TRUE(first.Open(pty.slave_path()).ok());
  SerialDevice second;
  EXPECT_EQ(OpenCauseOf(second.Open(pty.slave_path())), SerialOpenCause::kBusy);
  EXPECT_FALSE(second.IsOpen());

  first.Close();
  EXPECT_TRUE(second.Open(pty.slave_path()).ok());
}

TEST_F(SerialFaults, RefusedLineSettingsNameTheirCall) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialDevice device;
  ASSERT_TRUE(device.Open(pty.slave_path()).ok());
  EXPECT_TRUE(device.ApplyLineSettings(SerialLineSettings{}).ok());
  EXPECT_TRUE(device.FlushBoth().ok());

  SerialLineSettings odd_speed;
  odd_speed.baud = 14400;
  SysError error = device.ApplyLineSettings(odd_speed);
  EXPECT_EQ(OpenCauseOf(error), SerialOpenCause::kLineSettings) << error.Text();

  serial_faults::Fail("tcsetattr", EIO);
  error = device.ApplyLineSettings(SerialLineSettings{});
  EXPECT_EQ(error.Text(), "tcsetattr " + pty.slave_path() + ": Input/output error");
  EXPECT_EQ(OpenCauseOf(error), SerialOpenCause::kLineSettings);
}

TEST(SerialPortNames, NamesMapToDevices) {
  // Only names: no device is looked at.
  const std::string hidden = BuiltInDeviceDirectory();
  SetBuiltInDeviceDirectory("/dev");
  const IniContent ini = IniContent::Parse(
      "[main]\nComPort=COM5\n"
      "[ComPorts]\nCOM5=/dev/serial/by-id/usb-FTDI_station-if00-port0\n"
      "com40 = /dev/pts/7\nCOM6=\n");
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"\\\\.\\COM5", "/dev/serial/by-id/usb-FTDI_station-if00-port0"},
      {"COM40", "/dev/pts/7"},  // keys match in any letter case
      {"\\\\.\\COM6", "/dev/ttyS5"},  // an empty entry falls back
      {"\\\\.\\COM1", "/dev/ttyS0"},
      {"\\\\.\\com8", "/dev/ttyS7"},
      {"\\\\.\\COM9", "/dev/ttyUSB0"},
      {"\\\\.\\COM24", "/dev/ttyUSB15"},
      {"\\\\.\\COM25", "/dev/ttyACM0"},
      {"\\\\.\\COM32", "/dev/ttyACM7"},
      {"\\\\.\\COM33", ""},
      {"\\\\.\\COM0", "COM0"},  // not a COM port number: taken as it stands
      {"\\\\.\\COM05", "COM05"},
      {"/dev/pts/3", "/dev/pts/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DevicePathForPort(c.name, ini), c.expected);
  }
  EXPECT_EQ(DevicePathForPort("\\\\.\\COM5", IniContent()), "/dev/ttyS4");
  SetBuiltInDeviceDirectory(hidden);
}

}  // namespace
}  // namespace drvvzt
