// The serial device on a real line of this system (a pseudo-terminal; under
// Wine one mapped as a COM port): queue counts, reads and writes, the arrival
// handle, the wait for room, a device pulled and back. What each system names
// its calls and errors is in serial_device_posix_test.cpp and
// serial_device_win32_test.cpp.
#include "platform/serial_device.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "tests/support/system_facts.h"
#include "tests/support/test_line.h"
#include "tests/support/wait_until.h"

namespace drvvzt {
namespace {

using testing::kSystem;
using testing::TestLine;
using testing::WaitHandleSignalled;
using testing::WaitUntil;

// The station's line, open and set up as the serial component sets it up.
class SerialDeviceIo : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(device.Open(line.DevicePath()).ok());
    ASSERT_TRUE(device.ApplyLineSettings(SerialLineSettings{}).ok());
    ASSERT_TRUE(device.FlushBoth().ok());
  }
  std::uint32_t Queued() {
    std::uint32_t queued = 0;
    EXPECT_TRUE(device.InputQueued(queued).ok());
    return queued;
  }
  bool Gone() { return DeviceGone(device.CheckHangUp()); }

  TestLine line;
  SerialDevice device;
};

TEST(SerialOpenCauses, EachHasItsOwnTexts) {
  const SerialOpenCause causes[] = {
      SerialOpenCause::kNoDevice, SerialOpenCause::kPermission, SerialOpenCause::kNotPermitted,
      SerialOpenCause::kBusy, SerialOpenCause::kLineSettings, SerialOpenCause::kOther};
  std::set<std::string> english;
  for (SerialOpenCause cause : causes) english.insert(OpenCauseText(cause));
  EXPECT_EQ(english.size(), std::size(causes));
  // The group does not help against a device policy: no advice to join it.
  EXPECT_EQ(std::string(OpenCauseText(SerialOpenCause::kNotPermitted)).find("dialout"), std::string::npos);
}

TEST_F(SerialDeviceIo, CountsReadsAndWritesWhatIsQueued) {
  std::uint8_t buffer[64];
  std::size_t got = 99;
  EXPECT_TRUE(device.Read(buffer, sizeof buffer, got).ok());
  EXPECT_EQ(got, 0u) << "an empty queue must not block or fail";

  ASSERT_TRUE(line.Send("hello\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Queued() >= 7; }));
  EXPECT_EQ(Queued(), 7u);
  EXPECT_TRUE(device.Read(buffer, 5, got).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "hello");
  EXPECT_EQ(Queued(), 2u);

  const std::uint8_t ack[] = {'O', 'K', '\r', '\n'};
  std::size_t written = 0;
  EXPECT_TRUE(device.Write(ack, sizeof ack, written).ok());
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(line.Receive(4, 5000), "OK\r\n") << "raw mode: no CR/LF translation";
  std::uint32_t queued = 0;
  EXPECT_TRUE(device.OutputQueued(queued).ok());
  EXPECT_TRUE(device.CheckHangUp().ok()) << "a line with its other end open is not hung up";
}

// The arrival handle wakes an event loop once per arrival: a partial packet
// left in the queue must not keep it signalled (the loop would spin).
TEST_F(SerialDeviceIo, ArrivalHandleReportsEachArrivalOnce) {
  ASSERT_NE(device.ArrivalHandle(), kNoWaitHandle);
  device.ClearArrival();
  EXPECT_FALSE(WaitHandleSignalled(device.ArrivalHandle(), 0));

  ASSERT_TRUE(line.Send("0123456789"));
  EXPECT_TRUE(WaitHandleSignalled(device.ArrivalHandle(), 5000));
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 10; }));
  device.ClearArrival();
  EXPECT_FALSE(WaitHandleSignalled(device.ArrivalHandle(), 50))
      << "the 10 bytes still queued must not count as a new arrival";

  ASSERT_TRUE(line.Send("more"));
  EXPECT_TRUE(WaitHandleSignalled(device.ArrivalHandle(), 5000));
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 14; }));
  std::uint8_t buffer[32];
  std::size_t got = 0;
  ASSERT_TRUE(device.Read(buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "0123456789more") << "nothing lost, nothing reordered";
  device.Close();
  EXPECT_EQ(device.ArrivalHandle(), kNoWaitHandle);
}

// Nobody reads the station's end: writes fill the line until it takes
// nothing, and the wait for room sleeps until the station's end reads again.
TEST_F(SerialDeviceIo, WaitWritableSleepsUntilTheLineTakesBytesAgain) {
  const std::uint32_t any_queue = UINT32_MAX;
  EXPECT_TRUE(device.WaitWritable(any_queue, 2000).ok()) << "an empty line takes bytes at once";

  // The line moves what was written across to the station's end by itself, a
  // little later: it is full once a wait for room ends without it.
  const std::string block(4096, 'x');
  std::size_t total = 0;
  SysError error;
  while (total < (64u << 20)) {
    std::size_t written = 0;
    error = device.Write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size(), written);
    total += written;
    if (error.ok()) continue;
    ASSERT_TRUE(WouldBlock(error)) << error.Text();
    error = device.WaitWritable(any_queue, 50);
    if (!error.ok()) break;
  }
  EXPECT_TRUE(WouldBlock(error)) << error.Text();
  EXPECT_EQ(error.path, line.DevicePath());

  while (total > 0) {
    const std::size_t got = line.Drain(5000).size();
    if (got == 0) break;
    total -= std::min(total, got);
  }
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(device.WaitWritable(any_queue, 5000).ok());

  line.Pull();
  EXPECT_TRUE(WaitUntil([&] { return DeviceGone(device.WaitWritable(any_queue, 100)); }))
      << "a hang-up ends the wait";
}

// The station's end closed is what an unplugged adapter looks like: a hang-up,
// and writes that fail for good.
TEST_F(SerialDeviceIo, VanishedDeviceReportsAHangUpAndFailedWrites) {
  line.Pull();
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
  EXPECT_EQ(device.CheckHangUp().path, line.DevicePath());

  std::uint8_t buffer[8] = {};
  std::size_t written = 0;
  SysError write_error = device.Write(buffer, sizeof buffer, written);
  EXPECT_TRUE(DeviceGone(write_error)) << write_error.Text();
  EXPECT_FALSE(write_error.call.empty());
  EXPECT_EQ(written, 0u);
  device.Close();
  EXPECT_FALSE(device.IsOpen());
}

// An adapter pulled and plugged in again: the name opens nothing while it is
// away, and the new device under it works.
TEST_F(SerialDeviceIo, PulledDeviceComesBackUnderItsName) {
  line.Pull();
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
  device.Close();
  // Which cause the open gives while the adapter is away is each system's
  // (a missing device node; under Wine a COM port that is no line any more).
  EXPECT_FALSE(device.Open(line.DevicePath()).ok());
  EXPECT_FALSE(device.IsOpen());

  ASSERT_TRUE(line.Back());
  ASSERT_TRUE(device.Open(line.DevicePath()).ok());
  ASSERT_TRUE(device.ApplyLineSettings(SerialLineSettings{}).ok());
  ASSERT_TRUE(line.Send("back"));
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 4; }));
  const std::uint8_t ack[] = {'O', 'K'};
  std::size_t written = 0;
  EXPECT_TRUE(device.Write(ack, sizeof ack, written).ok());
  EXPECT_EQ(line.Receive(2, 5000), "OK");
}

TEST(SerialDeviceClosed, RefusesEveryCall) {
  SerialDevice device;
  std::uint32_t count = 0;
  std::uint8_t byte = 0;
  std::size_t n = 0;
  ModemLines lines;
  const SysError errors[] = {
      device.InputQueued(count),
      device.OutputQueued(count),
      device.Read(&byte, 1, n),
      device.Write(&byte, 1, n),
      device.WaitWritable(0, 10),
      device.SetDtr(true),
      device.GetModemLines(lines),
      device.ApplyLineSettings(SerialLineSettings{}),
      device.FlushBoth(),
      device.CheckHangUp(),
  };
  for (const SysError& error : errors) {
    EXPECT_EQ(error.error_number, kSystem.closed_device) << error.call;
    EXPECT_FALSE(DeviceGone(error)) << "a closed device is not a vanished one";
  }
  EXPECT_EQ(device.ArrivalHandle(), kNoWaitHandle);
  device.Close();
}

}  // namespace
}  // namespace drvvzt
