// Arithmetic on the 32-bit millisecond tick (clock.h): the one home of the
// wrapping subtraction every interval of the driver is measured with. A tick
// wraps every 49.7 days; differences taken here stay right across the wrap as
// long as the interval itself is shorter than that.
//
// Pure functions: thread-safe.
#pragma once

#include <cstdint>

namespace drvvzt {

// Milliseconds from `then` to `now`.
inline std::uint32_t Since(std::uint32_t now, std::uint32_t then) {
  return static_cast<std::uint32_t>(now - then);
}

// True once more than `limit` ms have passed since `then` (the strict test
// the link's intervals use: "more than 500 ms").
inline bool Elapsed(std::uint32_t now, std::uint32_t then, std::uint32_t limit) {
  return Since(now, then) > limit;
}

// Milliseconds from now until Elapsed(now, then, limit) holds; 0 when it does.
inline std::uint32_t MsUntilElapsed(std::uint32_t now, std::uint32_t then, std::uint32_t limit) {
  const std::uint32_t passed = Since(now, then);
  return passed > limit ? 0 : limit + 1 - passed;
}

// Milliseconds from now until `period` ms have passed since `then` (the test
// Since(now, then) >= period); 0 once they have.
inline std::uint32_t MsUntilReached(std::uint32_t now, std::uint32_t then, std::uint32_t period) {
  const std::uint32_t passed = Since(now, then);
  return passed >= period ? 0 : period - passed;
}

// True once the tick `now` has reached `deadline`.
inline bool DeadlinePassed(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(deadline - now) <= 0;
}

}  // namespace drvvzt
