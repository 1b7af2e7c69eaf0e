// Standard error on Windows: WriteFile on the process's standard error handle
// (a console, a pipe of the service manager, a redirected file); see
// diagnostics.h.
#include "platform/diagnostics.h"
#include <algorithm>

#include "platform/windows_api.h"

namespace drvvzt {

void WriteStandardError(std::string_view bytes) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;  // a process without one
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!::WriteFile(error, bytes.data() + done, chunk, &n, nullptr) || n == 0) return;
    done += n;
  }
}

}  // namespace drvvzt
