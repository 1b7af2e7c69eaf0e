// The serial device on the Win32 communications API: its failures named by
// the Win32 calls and GetLastError(), with their causes, the COMn names of
// Windows, and a pseudo-terminal's missing modem lines, on COM ports of the
// build's Wine prefix. What every system does alike is in
// serial_device_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/serial_device.h"
#include "platform/serial_port_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/system_facts.h"
#include "tests/support/test_line.h"

namespace drvvzt {
namespace {

using testing::TempDir;
using testing::TestLine;
using testing::UnderWine;

class SerialFaults : public ::testing::Test {
protected:
  ~SerialFaults() override { serial_faults::Clear(); }
};

// The system's own text, in one line, without Windows' full stop and line end.
TEST(SysErrorText, NamesTheCallThePathAndTheSystemsText) {
  for (const DWORD code : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND}, DWORD{WSAECONNREFUSED}}) {
    const std::string text = SystemErrorText(static_cast<int>(code));
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
    EXPECT_EQ(text.find("system error"), std::string::npos) << "the system has a text for it";
  }
  EXPECT_EQ(SysError::Of(ERROR_ACCESS_DENIED, "CreateFileW", "\\\\.\\COM5").Text(),
            "CreateFileW \\\\.\\COM5: " + SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SystemErrorText(0x2000FFFF), "system error 536936447");
  EXPECT_EQ(SysError{}.Text(), "");
}

TEST(SerialOpenCauses, FollowTheFailedCallAndTheSystemsError) {
  struct Case {
    DWORD error_number;
    const char* call;
    SerialOpenCause cause;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, "", SerialOpenCause::kNone},
      {ERROR_FILE_NOT_FOUND, "CreateFileW", SerialOpenCause::kNoDevice},
      {ERROR_PATH_NOT_FOUND, "CreateFileW", SerialOpenCause::kNoDevice},
      // Another program's port: Windows refuses it as "access denied".
      {ERROR_ACCESS_DENIED, "CreateFileW", SerialOpenCause::kBusy},
      {ERROR_SHARING_VIOLATION, "CreateFileW", SerialOpenCause::kBusy},
      {ERROR_INVALID_PARAMETER, "SetCommState", SerialOpenCause::kLineSettings},
      {ERROR_GEN_FAILURE, "GetCommState", SerialOpenCause::kLineSettings},
      {ERROR_INVALID_FUNCTION, "SetupComm", SerialOpenCause::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error_number));
    EXPECT_EQ(OpenCauseOf(SysError::Of(static_cast<int>(c.error_number), c.call, "\\\\.\\COM5")), c.cause);
  }
}

TEST(SerialDeviceErrors, TellAVanishedDeviceFromAFullQueueAndFromOtherFailures) {
  struct Case {
    DWORD error_number;
    const char* call;
    bool gone;
  };
  const Case cases[] = {
      {ERROR_NOT_READY, "ClearCommError", true},      // Wine: the terminal hung up
      {ERROR_BROKEN_PIPE, "ReadFile", true},          // Wine: a read on a hung-up terminal
      {ERROR_DEVICE_NOT_CONNECTED, "WriteFile", true},
      {ERROR_IO_DEVICE, "ReadFile", true},
      {ERROR_ACCESS_DENIED, "ClearCommError", true},  // a pulled USB adapter's handle
      {ERROR_ACCESS_DENIED, "CreateFileW", false},    // a port someone else holds
      {ERROR_IO_PENDING, "WriteFile", false},
      {ERROR_INVALID_FUNCTION, "EscapeCommFunction", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error_number));
    const SysError error = SysError::Of(static_cast<int>(c.error_number), c.call, "\\\\.\\COM5");
    EXPECT_EQ(DeviceGone(error), c.gone);
    EXPECT_EQ(WouldBlock(error), c.error_number == ERROR_IO_PENDING);
  }
}

// What each kind of unusable device gives from Open, for real where Wine can
// produce the failure, through the system-call table where it cannot.
TEST_F(SerialFaults, OpenReportsTheCallThePathAndTheCause) {
  TempDir dir;
  dir.Write("plain.txt", "not a port");
  TestLine line;
  ASSERT_TRUE(line.ok());
  struct Case {
    const char* what;
    std::string path;
    const char* armed_call;  // nullptr: nothing armed
    DWORD armed_error;
    const char* call;
    SerialOpenCause cause;
  };
  const Case cases[] = {
      // No port is numbered 300.
      {"missing", "\\\\.\\COM300", nullptr, 0, "CreateFileW", SerialOpenCause::kNoDevice},
      {"bare name", "COM300", nullptr, 0, "CreateFileW", SerialOpenCause::kNoDevice},
      // COM254 is a port of the prefix whose station is away: Wine opens its
      // device, which is no line.
      {"port without its line", "\\\\.\\COM254", nullptr, 0, "SetupComm", SerialOpenCause::kOther},
      {"empty name", "", nullptr, 0, "CreateFileW", SerialOpenCause::kNoDevice},
      {"plain file", dir.File("plain.txt"), nullptr, 0, "SetupComm", SerialOpenCause::kOther},
      {"held by another program", line.DevicePath(), "CreateFileW", ERROR_ACCESS_DENIED, "CreateFileW",
       SerialOpenCause::kBusy},
      {"line refuses its queues", line.DevicePath(), "SetupComm", ERROR_GEN_FAILURE, "SetupComm",
       SerialOpenCause::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.armed_call) serial_faults::Fail(c.armed_call, static_cast<int>(c.armed_error));
    SerialDevice device;
    const SysError error = device.Open(c.path);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(error.call, c.call);
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(OpenCauseOf(error), c.cause) << error.Text();
  }
  SerialDevice device;
  EXPECT_TRUE(device.Open(line.DevicePath()).ok()) << "every armed failure was used up";
}

// Windows' serial driver lets one handle have a port; Wine does not keep
// anyone from opening a pseudo-terminal twice.
TEST(SerialDeviceOpen, IsExclusiveAndReleasedOnClose) {
  if (UnderWine()) GTEST_SKIP() << "Wine opens a COM port as often as asked; Windows' serial driver refuses a second open";
  TestLine line;
  ASSERT_TRUE(line.ok());
  SerialDevice first;
  ASSERT_TRUE(first.Open(line.DevicePath()).ok());
  SerialDevice second;
  EXPECT_EQ(OpenCauseOf(second.Open(line.DevicePath())), SerialOpenCause::kBusy);
  first.Close();
  EXPECT_TRUE(second.Open(line.DevicePath()).ok());
}

TEST_F(SerialFaults, RefusedLineSettingsNameTheirCall) {
  TestLine line;
  ASSERT_TRUE(line.ok());
  SerialDevice device;
  ASSERT_TRUE(device.Open(line.DevicePath()).ok());
  serial_faults::Fail("SetCommState", ERROR_INVALID_PARAMETER);
  SysError error = device.ApplyLineSettings(SerialLineSettings{});
  EXPECT_EQ(error.Text(), "SetCommState " + line.DevicePath() + ": " + SystemErrorText(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenCauseOf(error), SerialOpenCause::kLineSettings);
  EXPECT_TRUE(device.ApplyLineSettings(SerialLineSettings{}).ok());
}

// A pseudo-terminal has no modem lines: the line settings still take (DTR is
// part of them), while driving DTR or reading the lines on their own fails
// without the device counting as gone.
TEST(SerialDeviceModemLines, ALineWithoutThemIsServedAllTheSame) {
  if (!UnderWine()) GTEST_SKIP() << "a line without modem lines is Wine's pseudo-terminal";
  TestLine line;
  ASSERT_TRUE(line.ok());
  SerialDevice device;
  ASSERT_TRUE(device.Open(line.DevicePath()).ok());
  SerialLineSettings settings;
  settings.dtr = true;
  EXPECT_TRUE(device.ApplyLineSettings(settings).ok());
  const SysError dtr = device.SetDtr(true);
  EXPECT_FALSE(dtr.ok()) << "a refusal that names no error is still one";
  EXPECT_EQ(dtr.call, "EscapeCommFunction");
  EXPECT_FALSE(DeviceGone(dtr));
  ModemLines lines;
  const SysError status = device.GetModemLines(lines);
  EXPECT_FALSE(DeviceGone(status)) << status.Text();
  EXPECT_TRUE(device.CheckHangUp().ok());
}

TEST(SerialPortNames, ComPortsAreTheirOwnDevices) {
  const std::string hidden = BuiltInDeviceDirectory();
  SetBuiltInDeviceDirectory(kSystemDeviceDirectory);
  const IniContent ini = IniContent::Parse(
      "[ComPorts]\nCOM5=\\\\.\\COM12\ncom40 = \\\\.\\USBSER000\nCOM6=\n");
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"\\\\.\\COM5", "\\\\.\\COM12"},  // an entry names another device
      {"COM40", "\\\\.\\USBSER000"},
      {"\\\\.\\COM6", "\\\\.\\COM6"},  // an empty entry falls back
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"\\\\.\\com33", "\\\\.\\COM33"},
      {"\\\\.\\COM256", "\\\\.\\COM256"},
      {"\\\\.\\COM257", ""},
      {"\\\\.\\COM0", "COM0"},  // not a COM port number: taken as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DevicePathForPort(c.name, ini), c.expected);
  }
  SetBuiltInDeviceDirectory(hidden);
  EXPECT_EQ(DeviceNamespaceName("\\\\.\\COM12"), "COM12");
  EXPECT_EQ(DeviceNamespaceName("COM12"), "COM12");
  EXPECT_EQ(DeviceNamespaceName("C:/drvvzt/COM12"), "");
}

}  // namespace
}  // namespace drvvzt
