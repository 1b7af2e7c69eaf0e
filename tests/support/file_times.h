// Setting a file's modification time to the nanosecond the system keeps
// (POSIX: utimensat; Windows: SetFileTime, in 100 ns), for tests that play
// edits made at chosen moments. A directory takes one as well.
#pragma once

#include <cstdint>
#include <string>

namespace drvvzt::testing {

// Throws std::runtime_error when the time cannot be set.
void SetModificationTime(const std::string& path, std::int64_t modified_ns);

}  // namespace drvvzt::testing
