// Splitting paths with "/", which every system takes, and the process's
// current directory. What only Windows splits ("\", drives, shares) is in
// file_paths_win32_test.cpp.
#include "platform/file_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

// DirectoryOf removes the last "/" and the name after it, but never the root. So "/x.dd8" and "/"
// both give "/". A trailing slash only drops the empty last name, so "soob/" gives "soob". A bare
// name gives "".
TEST(FilePaths, DirectoryOfAPathWithSlashes) {
  struct Case {
    std::string path;
    std::string directory;
  };
  const Case cases[] = {
      {"x.dd8", ""},         {"soob/x.dd8", "soob"}, {"a/b/x.dd8", "a/b"},
      {"/x.dd8", "/"},       {"/", "/"},             {"soob/", "soob"},
      {"/var/spool/x", "/var/spool"},
  };
  // The path is streamed into the failure message so that a failing case can be told apart from
  // the others in the loop.
  for (const Case& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
  EXPECT_TRUE(IsAbsolutePath("/var/spool/"));
  EXPECT_FALSE(IsAbsolutePath("soob/"));
  EXPECT_FALSE(IsAbsolutePath(""));
  // Positions count from zero. In "a/b/c" the separators sit at 1 and 3, and the later one is
  // returned; with no separator the result is npos.
  EXPECT_EQ(LastPathSeparator("a/b/c"), 3u);
  EXPECT_EQ(LastPathSeparator("abc"), std::string::npos);
}

TEST(FilePaths, ChangesTheCurrentDirectoryAndTellsIt) {
  const std::string before = CurrentDirectory();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(IsAbsolutePath(before)) << before;
  testing::TempDir dir;
  // ChangeDirectory moves the whole process, so the starting directory is restored before the
  // comparisons. Otherwise a failed expectation would leave later tests running inside a temporary
  // directory that is then removed.
  ASSERT_TRUE(ChangeDirectory(dir.path().string()).ok());
  const std::string inside = CurrentDirectory();
  EXPECT_TRUE(ChangeDirectory(before).ok());
  EXPECT_EQ(CurrentDirectory(), before);
  EXPECT_NE(inside, before);
  EXPECT_NE(inside.find(dir.path().filename().string()), std::string::npos) << inside;

  // A failed change must name the path it was given and leave the current directory where it was.
  const SysError missing = ChangeDirectory(dir.File("missing"));
  EXPECT_TRUE(missing.Is(ErrorKind::kNotFound)) << missing.Text();
  EXPECT_EQ(missing.path, dir.File("missing"));
  EXPECT_EQ(CurrentDirectory(), before);
}

// A tool finds the programs installed beside it by its own path.
TEST(FilePaths, RunningProgramPathNamesThisTestProgram) {
  const std::string program = RunningProgramPath();
  ASSERT_TRUE(IsAbsolutePath(program)) << program;
  EXPECT_NE(program.find("platform_file_paths_test"), std::string::npos) << program;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(program))) << program;
}

}  // namespace
}  // namespace drvvzt
