// Telling a serial line on Windows by the object manager's names and the
// system's list of serial ports, without opening anything. The build's Wine
// prefix lists COM1..COM255 (each leading to a path a test's relay may point
// at a pseudo-terminal); nothing else is a serial port there.
#include <gtest/gtest.h>

#include <string>

#include "platform/serial_device.h"
#include "platform/serial_line_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_line.h"

namespace drvvzt {
namespace {

using testing::TempDir;
using testing::TestLine;

TEST(SerialLineCheck, ListedPortsAreLinesAndNothingElseIs) {
  TempDir dir;
  dir.Write("plain", "not a device");
  TestLine line;
  ASSERT_TRUE(line.ok());
  struct Case {
    std::string path;
    SerialLineVerdict verdict;
  };
  const Case cases[] = {
      {line.DevicePath(), SerialLineVerdict::kLine},
      {line.DevicePath().substr(4), SerialLineVerdict::kLine},  // the bare "COMn"
      {"\\\\.\\COM300", SerialLineVerdict::kMissing},          // a number no port has
      {"\\\\.\\NUL", SerialLineVerdict::kNotSerial},            // a device, but no serial port
      {"NUL", SerialLineVerdict::kNotSerial},
      {dir.File("plain"), SerialLineVerdict::kNotCharacterDevice},
      {dir.path().string(), SerialLineVerdict::kNotCharacterDevice},
      {dir.File("missing"), SerialLineVerdict::kMissing},
      {"", SerialLineVerdict::kMissing},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSerialLine(c.path), c.verdict) << c.path;
}

// The scan looks at a port without opening it: a port held by someone else
// is listed all the same.
TEST(SerialLineCheck, APortInUseIsStillALine) {
  TestLine line;
  ASSERT_TRUE(line.ok());
  SerialDevice holder;
  ASSERT_TRUE(holder.Open(line.DevicePath()).ok());
  EXPECT_TRUE(IsSerialLine(line.DevicePath()));
}

}  // namespace
}  // namespace drvvzt
