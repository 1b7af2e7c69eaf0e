// File times on POSIX: utimensat; see file_times.h.
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "tests/support/file_times.h"

namespace drvvzt::testing {

// Leaves the access time as it is and sets only the modification time, split into whole seconds
// and the nanoseconds left over.
void SetModificationTime(const std::string& path, std::int64_t modified_ns) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  // The first entry is the access time and UTIME_OMIT leaves it untouched; for modified_ns
  // 2'500'000'001 the second entry is {2, 500'000'001}.
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(modified_ns / kNsPerSecond), static_cast<long>(modified_ns % kNsPerSecond)}};
  // AT_FDCWD resolves a relative path against the current directory.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

}  // namespace drvvzt::testing
