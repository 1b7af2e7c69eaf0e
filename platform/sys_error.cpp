// SysError's parts that are the same on every system; the numbers, their kinds
// and their texts are in sys_error_posix.cpp and sys_error_win32.cpp.
#include "platform/sys_error.h"

namespace drvvzt {

SysError SysError::Of(int system_error, std::string_view call, std::string_view path) {
  return SysError{system_error, std::string(call), std::string(path), KindOfSystemError(system_error)};
}

SysError SysError::Of(ErrorKind kind, std::string_view call, std::string_view path) {
  return SysError{SystemErrorOfKind(kind), std::string(call), std::string(path), kind};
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
