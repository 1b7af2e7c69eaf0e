// Clocks the driver reads: the 32-bit millisecond tick counter and the local
// date-time value. Both come in through these interfaces so that timing logic
// can be driven by a fake clock in tests.
#pragma once

#include <cstdint>

#include "platform/tick_time.h"

namespace drvvzt {

// A 32-bit millisecond counter that wraps; callers subtract in unsigned
// 32-bit arithmetic, so the wrap does no harm.
class TickClock {
public:
  virtual ~TickClock() = default;
  virtual std::uint32_t NowTick() = 0;
};

// A 64-bit millisecond reading on a TickClock: it follows the 32-bit counter
// across its wrap, provided it is read at least once in every 49 days (the
// driver's tick reads it every few seconds). Counts from 0 at construction.
// Not thread-safe: one owner reads it.
class WideTick {
public:
  explicit WideTick(TickClock& tick) : tick_(tick), last_(tick.NowTick()) {}
  std::uint64_t Now() {
    const std::uint32_t now = tick_.NowTick();
    wide_ += TimerMs(Since(now, last_));
    last_ = now;
    return wide_;
  }

private:
  TickClock& tick_;
  std::uint32_t last_;
  std::uint64_t wide_ = 0;
};

// The local date and time as a date-time value: days since 1899-12-30 00:00,
// the fraction being the elapsed part of the day (see datetime.h).
class DateTimeClock {
public:
  virtual ~DateTimeClock() = default;
  virtual double Now() = 0;
};

// The monotonic clock of the system, cut to 32 bits. Thread-safe.
class SystemTickClock final : public TickClock {
public:
  std::uint32_t NowTick() override;
};

// The system's wall clock in local time. Thread-safe.
class SystemDateTimeClock final : public DateTimeClock {
public:
  double Now() override;
};

// Process-wide instances, for code that is not handed a clock.
TickClock& SystemTick();
DateTimeClock& SystemDateTime();

}  // namespace drvvzt
