// The process's facts on Windows; see process.h.
#include "platform/process.h"
#include "platform/windows_api.h"

namespace drvvzt {

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

bool ProcessExists(long pid) {
  if (pid <= 0) return false;
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // Refused: it exists, and belongs to someone the caller may not look at
    // (a service's account).
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  // A process that has ended stays openable while someone holds a handle to it.
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace drvvzt
