// Windows paths as an operator writes them in drvvzt.ini: "\" as well as
// "/", drive letters, shares.
#include "platform/file_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace drvvzt {
namespace {

TEST(FilePathsWin32, SplitsOnBothSeparatorsAndKeepsTheRoot) {
  struct Case {
    std::string path;
    std::string directory;
    std::size_t root;
  };
  // PathRootLength is the part DirectoryOf never removes. "C:\" is 3, drive-relative "C:" is 2 and
  // a lone leading "\" is 1. "\\server\share\" is 15 with its closing backslash, which is why a
  // file directly on the share keeps that separator.
  const Case cases[] = {
      {"C:\\spool\\1BF7E378.dd8", "C:\\spool", 3},
      {"C:\\1BF7E378.dd8", "C:\\", 3},
      {"C:\\", "C:\\", 3},
      {"C:/spool/x", "C:/spool", 3},
      {"C:x", "C:", 2},
      {"soob\\x.dd8", "soob", 0},
      {"work\\soob/x.dd8", "work\\soob", 0},
      {"\\spool\\x", "\\spool", 1},
      {"\\\\server\\share\\spool\\x", "\\\\server\\share\\spool", 15},
      {"\\\\server\\share\\x", "\\\\server\\share\\", 15},
  };
  for (const Case& c : cases) {
    // With "work\soob/x.dd8" the last separator of either kind splits.
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(PathRootLength(c.path), c.root) << c.path;
  }
  EXPECT_TRUE(IsAbsolutePath("C:\\spool\\"));
  EXPECT_TRUE(IsAbsolutePath("\\\\server\\share\\"));
  EXPECT_FALSE(IsAbsolutePath("spool\\"));
}

}  // namespace
}  // namespace drvvzt
