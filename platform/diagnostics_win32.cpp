// Standard error on Windows: WriteFile on the process's standard error handle
// (a console, a pipe of the service manager, a redirected file); see
// diagnostics.h.
#include "platform/diagnostics.h"
#include <algorithm>
#include <cstdio>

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

namespace {

bool Missing(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

void UseParentConsoleForMissingStreams() {
  const bool no_output = Missing(STD_OUTPUT_HANDLE);
  const bool no_error = Missing(STD_ERROR_HANDLE);
  if (!no_output && !no_error) return;
  // Started from Explorer, a shortcut or the service manager: no console to
  // attach to, and nothing to say so to.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  if (no_output) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, console);
    (void)std::freopen("CONOUT$", "w", stdout);  // the C streams follow the handle only when reopened
  }
  if (no_error) {
    ::SetStdHandle(STD_ERROR_HANDLE, console);
    (void)std::freopen("CONOUT$", "w", stderr);
  }
}

}  // namespace drvvzt
