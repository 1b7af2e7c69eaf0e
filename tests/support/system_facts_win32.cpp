// The Windows names and numbers; see system_facts.h.
#include <winsock2.h>
#include <windows.h>

#include "tests/support/system_facts.h"

namespace drvvzt::testing {

// getaddrinfo fails with Winsock's own numbers (WSAHOST_NOT_FOUND).
const SystemFacts kSystem{
    "CreateFileW", "CreateFileW", ERROR_INVALID_HANDLE, WSAECONNREFUSED, WSAETIMEDOUT, true,
    {"CreateFileW", ERROR_ACCESS_DENIED, SerialOpenCause::kBusy, "SetCommState", ERROR_INVALID_PARAMETER,
     "ClearCommError", false, "ReadFile", "WriteFile", ERROR_GEN_FAILURE, ERROR_INVALID_PARAMETER, ERROR_IO_PENDING,
     "ReadFile", "WriteFile"}};

bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace drvvzt::testing
