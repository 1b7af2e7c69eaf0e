// The POSIX names and numbers; see system_facts.h.
#include <cerrno>

#include "tests/support/system_facts.h"

namespace drvvzt::testing {

// getaddrinfo's own codes (EAI_NONAME) are no errno.
const SystemFacts kSystem{
    "open", "read", EBADF, ECONNREFUSED, ETIMEDOUT, false,
    {"open", EACCES, SerialOpenCause::kPermission, "tcsetattr", EIO, "ioctl(FIONREAD)", true, "read", "write", ENXIO,
     EINVAL, EAGAIN, "poll", "write"}};

bool UnderWine() { return false; }

}  // namespace drvvzt::testing
