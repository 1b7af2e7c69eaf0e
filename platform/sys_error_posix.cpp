// SysError on POSIX: errno, its kind and its text.
#include "platform/sys_error.h"

#include <string.h>

#include <cerrno>

namespace drvvzt {

SysError SysError::Of(int system_error, std::string_view call, std::string_view path) {
  return SysError{system_error, std::string(call), std::string(path), KindOfSystemError(system_error)};
}

SysError SysError::Of(ErrorKind kind, std::string_view call, std::string_view path) {
  return SysError{SystemErrorOfKind(kind), std::string(call), std::string(path), kind};
}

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
    default: return ErrorKind::kOther;
  }
}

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
    case ErrorKind::kOther: return EIO;
  }
  return EIO;
}

std::string SystemErrorText(int system_error) {
  // strerror() may share one buffer between threads; the GNU strerror_r
  // returns either our buffer or a constant string.
  char buffer[128];
  return ::strerror_r(system_error, buffer, sizeof buffer);
}

std::string SysError::Text() const {
  if (ok()) return {};
  std::string text = call;
  if (!path.empty()) {
    if (!text.empty()) text += ' ';
    text += path;
  }
  if (!text.empty()) text += ": ";
  return text + SystemErrorText(error_number);
}

}  // namespace drvvzt
