// Paths on Windows: "\" and "/", drive letters and shares; see
// file_paths.h.
#include "platform/file_paths.h"
#include "platform/windows_api.h"

namespace drvvzt {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t PathRootLength(std::string_view path) {
  // "\\server\share\" (and "\\.\COM5", "\\?\C:\"): up to the separator after
  // the second part.
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    // "\\server\share\x": at goes from 2 to 9, past the "\" after "server", then to 15, past the
    // one after "share", the length of "\\server\share\".
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsPathSeparator(path[at])) ++at;
      // A separator is stepped over only when there is one, so "\\server\share" is root in full.
      if (at < path.size()) ++at;
    }
    return at;
  }
  // A lone leading separator, as in "\x", is the root of the current drive.
  if (!path.empty() && IsPathSeparator(path[0])) return 1;
  // Only an ASCII letter before ":" makes a drive.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive) return 0;
  // "C:\x" gives 3; "C:" or "C:x" gives 2.
  return path.size() >= 3 && IsPathSeparator(path[2]) ? 3 : 2;
}

}  // namespace drvvzt

namespace drvvzt {

std::string CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    // A path that fits comes back as its length without the terminator; a buffer too small gets
    // back the size needed, which the next try uses.
    if (length < buffer.size()) {
      buffer.resize(length);
      return platform_detail::Utf8Of(buffer);
    }
    buffer.resize(length);
  }
}

SysError ChangeDirectory(const std::string& path) {
  std::wstring wide;
  if (SysError error = platform_detail::WidePath("SetCurrentDirectoryW", path, wide); !error.ok()) return error;
  if (!::SetCurrentDirectoryW(wide.c_str())) return platform_detail::LastError("SetCurrentDirectoryW", path);
  return {};
}

std::string RunningProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A name that fills the buffer may be cut off, so only a shorter length is known to be whole.
    if (length < buffer.size()) {
      buffer.resize(length);
      return platform_detail::Utf8Of(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut off: ERROR_INSUFFICIENT_BUFFER
  }
}

}  // namespace drvvzt
