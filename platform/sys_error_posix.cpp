// SysError on POSIX: errno, its kind and its text; see sys_error.h.
#include "platform/sys_error.h"

#include <string.h>

#include <cerrno>

namespace drvvzt {

// Several errno values share a kind: ENODEV and ENXIO count as kNotFound like ENOENT, and
// EWOULDBLOCK as kBusy. Any number not listed becomes kOther.
ErrorKind KindOfSystemError(int system_error) {
  switch (system_error) {
    case 0: return ErrorKind::kNone;
    case ENOENT:
    case ENODEV:
    case ENXIO: return ErrorKind::kNotFound;
    case EEXIST: return ErrorKind::kExists;
    case EACCES: return ErrorKind::kAccessDenied;
    case EPERM: return ErrorKind::kNotPermitted;
    case EBUSY:
    case EWOULDBLOCK: return ErrorKind::kBusy;
    case ENOSPC:
    case EDQUOT: return ErrorKind::kNoSpace;
    case EROFS: return ErrorKind::kReadOnly;
    case EIO: return ErrorKind::kIo;
    case EMFILE:
    case ENFILE:
    case ENOMEM: return ErrorKind::kResources;
    case ENOTDIR: return ErrorKind::kNotDirectory;
    case EISDIR: return ErrorKind::kIsDirectory;
    case EINVAL: return ErrorKind::kInvalid;
    case ETIMEDOUT: return ErrorKind::kTimedOut;
    case EFBIG: return ErrorKind::kTooLarge;
    default: return ErrorKind::kOther;
  }
}

// One representative errno per kind, so that SysError::Of(kind, ...) gets a fitting strerror text.
// kOther borrows EIO.
int SystemErrorOfKind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone: return 0;
    case ErrorKind::kNotFound: return ENOENT;
    case ErrorKind::kExists: return EEXIST;
    case ErrorKind::kAccessDenied: return EACCES;
    case ErrorKind::kNotPermitted: return EPERM;
    case ErrorKind::kBusy: return EBUSY;
    case ErrorKind::kNoSpace: return ENOSPC;
    case ErrorKind::kReadOnly: return EROFS;
    case ErrorKind::kIo: return EIO;
    case ErrorKind::kResources: return ENOMEM;
    case ErrorKind::kNotDirectory: return ENOTDIR;
    case ErrorKind::kIsDirectory: return EISDIR;
    case ErrorKind::kInvalid: return EINVAL;
    case ErrorKind::kTimedOut: return ETIMEDOUT;
    case ErrorKind::kTooLarge: return EFBIG;
    case ErrorKind::kOther: return EIO;
  }
  // Reached only for a value outside the enumerators, such as a cast integer; it falls back to EIO
  // like kOther.
  return EIO;
}

std::string SystemErrorText(int system_error) {
  // strerror() may share one buffer between threads; the GNU strerror_r
  // returns either our buffer or a constant string.
  char buffer[128];
  // The char* result is copied into the returned std::string here, while buffer is still alive.
  return ::strerror_r(system_error, buffer, sizeof buffer);
}

}  // namespace drvvzt
