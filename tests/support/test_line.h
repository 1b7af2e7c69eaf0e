// A serial line for the device tests, the same on every system: the device
// path the code under test opens, and the station's end in the test's hand.
//
//  - POSIX (test_line_posix.cpp): a pseudo-terminal, opened through a
//    symbolic link of its own, as a /dev/serial/by-id/ name leads to a USB
//    adapter;
//  - Windows (test_line_win32.cpp): a COM port of the build's Wine prefix
//    that com_port_relay (tests/wine/) points at a pseudo-terminal, the
//    station's end reached over a loopback connection to the relay.
//
// Pull() makes the device vanish as an unplugged adapter does (the
// pseudo-terminal's master is closed and its name removed); Back() puts a new
// device under the same name.
//
// Not thread-safe; use from the test's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wait_handle.h"

namespace drvvzt {
class SerialDevice;
}

namespace drvvzt::testing {

class TestLine {
public:
  // Fails the current test (ADD_FAILURE) when no line can be made.
  TestLine();
  ~TestLine();
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  bool ok() const;
  // What SerialDevice::Open takes.
  const std::string& DevicePath() const { return device_path_; }

  // Writes all bytes at the station's end, as the station sends them.
  bool Send(std::string_view bytes);
  // What the device wrote, until count bytes came or timeout_ms passed.
  std::string Receive(std::size_t count, int timeout_ms);
  // Everything that comes, waiting at most timeout_ms for the first byte and
  // as long as more keeps coming right after it.
  std::string Drain(int timeout_ms);

  // Bytes the device holds for the code under test and it has not read yet,
  // counted where they wait on the line, outside the code under test (a
  // device that the code holds open may have taken some into a buffer of
  // its own: ask it instead).
  std::size_t DeviceQueued() const;
  // Waits until DeviceQueued() is at least count; false after timeout_ms.
  bool WaitDeviceQueued(std::size_t count, int timeout_ms) const;

  // The device vanishes: its reads and writes fail, its name opens nothing.
  void Pull();
  // A new device under the same name; false when none could be made.
  bool Back();

private:
  struct Station;
  std::unique_ptr<Station> station_;
  std::string device_path_;
};

// Whether an arrival handle reports news within wait_ms (0: right now).
bool WaitHandleSignalled(WaitHandle handle, int wait_ms);

// What a device on the line holds for its reader: its own count while it is
// open (a device may take bytes off the line into a buffer of its own, as the
// Windows one does), the line's otherwise.
std::size_t QueuedFor(const TestLine& line, const SerialDevice& device);
// Waits until the device holds at least count bytes; false after 5 s.
bool WaitQueuedFor(const TestLine& line, const SerialDevice& device, std::size_t count);

}  // namespace drvvzt::testing
