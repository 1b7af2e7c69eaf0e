// The tick on POSIX: the monotonic clock (CLOCK_MONOTONIC, through
// steady_clock), which neither a set wall clock nor NTP moves.
#include <chrono>

#include "platform/clock.h"

namespace drvvzt {

std::uint32_t SystemTickClock::NowTick() {
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace drvvzt
