// Naming the calling thread, so that /proc, top and debuggers tell the
// driver's threads apart.
#pragma once

namespace drvvzt {

// At most 15 characters are kept. Failures are of no consequence and ignored.
void SetCurrentThreadName(const char* name);

}  // namespace drvvzt
