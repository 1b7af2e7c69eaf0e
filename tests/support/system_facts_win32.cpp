// The Windows names and numbers; see system_facts.h.
#include <winsock2.h>
#include <windows.h>

#include "tests/support/system_facts.h"

namespace drvvzt::testing {

// getaddrinfo fails with Winsock's own numbers (WSAHOST_NOT_FOUND).
const SystemFacts kSystem{"CreateFileW", "CreateFileW", ERROR_INVALID_HANDLE, WSAECONNREFUSED, WSAETIMEDOUT, true};

}  // namespace drvvzt::testing
