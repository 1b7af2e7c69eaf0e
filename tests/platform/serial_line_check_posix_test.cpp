// Telling a serial line by the device and the kernel's tty tables alone, on
// pseudo-terminals (whose device numbers the tables made here claim for this
// or that driver) and on files that are no devices.
#include "platform/serial_line_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::PtyPair;
using testing::TempDir;

// The system's own drivers as a machine with four on-board ports and USB
// adapters lists them; the pty's major stands for whatever a case needs.
std::string DriversTable(unsigned pty_major, const std::string& pty_kind) {
  return "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
         "/dev/console         /dev/console    5       1 system:console\n"
         "usbserial            /dev/ttyUSB   188 0-511 serial\n"
         "serial               /dev/ttyS       4 64-95 serial\n"
         "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
         "test_driver          /dev/test     " +
         std::to_string(pty_major) + " 0-1048575 " + pty_kind +
         "\n"
         "unknown              /dev/tty        4 1-63 console\n";
}

class SerialLineCheckTest : public ::testing::Test {
protected:
  SerialLineCheckTest() {
    std::filesystem::create_directories(dir_.path() / "proc" / "tty");
    std::filesystem::create_directories(dir_.path() / "sys" / "dev" / "char");
    struct stat st {};
    EXPECT_EQ(::stat(pty_.slave_path().c_str(), &st), 0);
    pty_major_ = major(st.st_rdev);
    pty_sys_ = "sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  }

  KernelTtyTables Tables() const { return {dir_.File("proc"), dir_.File("sys")}; }
  void WriteDrivers(const std::string& kind) { dir_.Write("proc/tty/drivers", DriversTable(pty_major_, kind)); }
  // The sysfs attribute a serial-core port has: the kind of its UART.
  void WriteUartType(const std::string& type) {
    std::filesystem::create_directories(dir_.path() / pty_sys_);
    dir_.Write(pty_sys_ + "/type", type);
  }

  TempDir dir_;
  PtyPair pty_;
  unsigned pty_major_ = 0;
  std::string pty_sys_;
};

TEST_F(SerialLineCheckTest, TheDriversKindAndTheUartDecide) {
  ASSERT_TRUE(pty_.ok());
  const std::string by_id = dir_.File("usb-FTDI_station-if00-port0");
  std::filesystem::create_symlink(pty_.slave_path(), by_id);
  struct Case {
    const char* what;
    std::string path;
    const char* kind;       // of the driver that owns the pty's numbers
    const char* uart_type;  // sysfs type of the port; nullptr: no such attribute
    SerialLineVerdict verdict;
  };
  const Case cases[] = {
      {"USB adapter", pty_.slave_path(), "serial", nullptr, SerialLineVerdict::kLine},
      {"by its stable link", by_id, "serial", nullptr, SerialLineVerdict::kLine},
      {"pseudo-terminal", pty_.slave_path(), "pty:slave", nullptr, SerialLineVerdict::kLine},
      {"on-board port with a 16550A", pty_.slave_path(), "serial", "4\n", SerialLineVerdict::kLine},
      {"on-board port without a UART", pty_.slave_path(), "serial", "0\n", SerialLineVerdict::kNoHardware},
      {"console", pty_.slave_path(), "console", nullptr, SerialLineVerdict::kNotSerial},
      {"pty master", pty_.slave_path(), "pty:master", nullptr, SerialLineVerdict::kNotSerial},
      {"no tty driver at all", "/dev/null", "serial", nullptr, SerialLineVerdict::kNotSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDrivers(c.kind);
    std::filesystem::remove_all(dir_.path() / pty_sys_);
    if (c.uart_type != nullptr) WriteUartType(c.uart_type);
    EXPECT_EQ(CheckSerialLine(c.path, Tables()), c.verdict);
  }
}

TEST_F(SerialLineCheckTest, WhatIsNoDeviceIsNoLine) {
  WriteDrivers("serial");
  dir_.Write("plain", "not a device");
  std::filesystem::create_symlink(dir_.File("gone"), dir_.File("dangling"));
  struct Case {
    std::string path;
    SerialLineVerdict verdict;
  };
  const Case cases[] = {
      {dir_.File("missing"), SerialLineVerdict::kMissing},
      {dir_.File("dangling"), SerialLineVerdict::kMissing},  // an unplugged adapter's by-id link
      {"", SerialLineVerdict::kMissing},
      {dir_.File("plain"), SerialLineVerdict::kNotCharacterDevice},
      {dir_.File("proc"), SerialLineVerdict::kNotCharacterDevice},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSerialLine(c.path, Tables()), c.verdict) << c.path;
}

// Without the drivers table a character device cannot be told apart; it is
// listed rather than every port left out. The UART still counts.
TEST_F(SerialLineCheckTest, WithoutTheDriversTableACharacterDeviceCounts) {
  ASSERT_TRUE(pty_.ok());
  EXPECT_EQ(CheckSerialLine(pty_.slave_path(), Tables()), SerialLineVerdict::kLine);
  WriteUartType("0\n");
  EXPECT_EQ(CheckSerialLine(pty_.slave_path(), Tables()), SerialLineVerdict::kNoHardware);
}

// The machine's own tables know its pseudo-terminals: the tests' stand-ins
// for serial ports are lines by them.
TEST(SerialLineCheck, ThisMachinesPseudoTerminalsAreLines) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_TRUE(IsSerialLine(pty.slave_path()));
}

}  // namespace
}  // namespace drvvzt
