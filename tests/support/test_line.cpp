// What a device on a test line holds; see test_line.h.
#include "tests/support/test_line.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/serial_device.h"

namespace drvvzt::testing {

std::size_t QueuedFor(const TestLine& line, const SerialDevice& device) {
  // A closed device has no count of its own, so the line's count stands in.
  if (!device.IsOpen()) return line.DeviceQueued();
  std::uint32_t count = 0;
  // A failed count reads as 0, so a waiter keeps polling.
  return device.InputQueued(count).ok() ? count : 0;
}

bool WaitQueuedFor(const TestLine& line, const SerialDevice& device, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Rechecks every 2 ms until the 5 s deadline.
  while (QueuedFor(line, device) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace drvvzt::testing
