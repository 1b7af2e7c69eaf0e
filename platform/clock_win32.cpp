// The tick on Windows: GetTickCount64, milliseconds since the start of the
// system, which a set wall clock does not move.
#include "platform/clock.h"
#include "platform/windows_api.h"

namespace drvvzt {

std::uint32_t SystemTickClock::NowTick() { return static_cast<std::uint32_t>(::GetTickCount64()); }

}  // namespace drvvzt
