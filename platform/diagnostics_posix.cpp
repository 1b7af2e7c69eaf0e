// Standard error on POSIX: write(2) on descriptor 2; see diagnostics.h.
#include <unistd.h>

#include "platform/diagnostics.h"

namespace drvvzt {

void WriteStandardError(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void UseParentConsoleForMissingStreams() {}

}  // namespace drvvzt
