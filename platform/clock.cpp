// The clocks' parts that are the same on every system; the tick itself is
// read in clock_posix.cpp and clock_win32.cpp.
#include "platform/clock.h"

#include "platform/datetime.h"

namespace drvvzt {

double SystemDateTimeClock::Now() { return DateTimeNow(); }

TickClock& SystemTick() {
  static SystemTickClock clock;
  return clock;
}

DateTimeClock& SystemDateTime() {
  static SystemDateTimeClock clock;
  return clock;
}

}  // namespace drvvzt
