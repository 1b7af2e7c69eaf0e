// Something an event loop can wait on: a descriptor on POSIX (readable when
// there is news), an event or file handle on Windows (signalled). The layers
// above pass it on without looking inside.
#pragma once

#include <cstdint>

namespace drvvzt {

using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

}  // namespace drvvzt
