// Arithmetic on the 32-bit millisecond tick (clock.h): the one home of the
// wrapping subtraction every interval of the driver is measured with. A tick
// wraps every 49.7 days; differences taken here stay right across the wrap as
// long as the interval itself is shorter than that.
//
// Points on the tick are the clock's own 32-bit values (Tick); intervals are
// std::chrono::milliseconds (TickSpan), so that a constant says its unit and
// a span cannot be mistaken for a point. The edges convert: TickAfter() makes
// a deadline, TimerMs() the delay a timer or a wait takes.
//
// Pure functions: thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace drvvzt {

using Tick = std::uint32_t;
using TickSpan = std::chrono::milliseconds;

// The time from `then` to `now`.
inline TickSpan Since(Tick now, Tick then) { return TickSpan(static_cast<std::uint32_t>(now - then)); }

// True once more than `limit` has passed since `then` (the strict test the
// link's intervals use: "more than 500 ms").
inline bool Elapsed(Tick now, Tick then, TickSpan limit) { return Since(now, then) > limit; }

// The time from now until Elapsed(now, then, limit) holds; zero when it does.
inline TickSpan UntilElapsed(Tick now, Tick then, TickSpan limit) {
  const TickSpan passed = Since(now, then);
  return passed > limit ? TickSpan::zero() : limit + TickSpan(1) - passed;
}

// The time from now until `period` has passed since `then` (the test
// Since(now, then) >= period); zero once it has.
inline TickSpan UntilReached(Tick now, Tick then, TickSpan period) {
  const TickSpan passed = Since(now, then);
  return passed >= period ? TickSpan::zero() : period - passed;
}

// The tick `span` after `at`: a deadline.
inline Tick TickAfter(Tick at, TickSpan span) {
  return at + static_cast<std::uint32_t>(std::max<TickSpan::rep>(span.count(), 0));
}

// True once the tick `now` has reached `deadline`.
inline bool DeadlinePassed(Tick now, Tick deadline) { return static_cast<std::int32_t>(deadline - now) <= 0; }

// The time from now until `deadline`; zero once it has passed.
inline TickSpan UntilDeadline(Tick now, Tick deadline) {
  return DeadlinePassed(now, deadline) ? TickSpan::zero() : Since(deadline, now);
}

// A span as the whole milliseconds a timer or a wait takes, clamped to what
// 32 bits hold.
inline std::uint32_t TimerMs(TickSpan span) {
  return static_cast<std::uint32_t>(
      std::clamp<TickSpan::rep>(span.count(), 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace drvvzt
