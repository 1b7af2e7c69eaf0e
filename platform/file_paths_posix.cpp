// Paths on POSIX: "/" alone; see file_paths.h.
#include "platform/file_paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace drvvzt {

bool IsPathSeparator(char c) { return c == '/'; }

std::size_t PathRootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

SysError ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return SysError::Of(errno, "chdir", path);
  return {};
}

}  // namespace drvvzt
