// Paths on POSIX: "/" alone; see file_paths.h.
#include "platform/file_paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace drvvzt {

bool IsPathSeparator(char c) { return c == '/'; }

// Only a leading "/" is a root, so the length is 1 or 0.
std::size_t PathRootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    // ERANGE means the buffer was too short; any other failure gives an empty result.
    if (errno != ERANGE) return {};
    // Doubling: 4096, then 8192, and so on until the path fits.
    buffer.resize(buffer.size() * 2);
  }
}

SysError ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return SysError::Of(errno, "chdir", path);
  return {};
}

std::string RunningProgramPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink adds no terminator and fills the whole buffer when it may have cut the name, so
    // only a shorter length is known to be whole.
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace drvvzt
