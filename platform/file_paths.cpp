// Splitting paths; see file_paths.h.
#include "platform/file_paths.h"

namespace drvvzt {

// Scanning backwards finds the last separator first; an empty path gets npos.
std::size_t LastPathSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t root = PathRootLength(path);
  const std::size_t last = LastPathSeparator(path);
  // No separator past the root keeps just the root: "/x" gives "/", a bare name gives "".
  if (last == std::string::npos || last < root) return path.substr(0, root);
  return path.substr(0, last);
}

}  // namespace drvvzt
