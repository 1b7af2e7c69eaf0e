// Waiting on state in tests that have no event loop of their own: the
// condition is looked at again and again, with a short pause, until it holds
// or the generous limit passes (a loaded machine is slow, never wrong).
#pragma once

#include <chrono>
#include <thread>

namespace drvvzt::testing {

template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace drvvzt::testing
