// The file system on Windows where it differs from POSIX in what it says:
// a name that is no UTF-8, a directory opened as a file, the calls a failure
// names. What every system does alike is in durable_file_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "platform/durable_file.h"
#include "platform/file_state.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::TempDir;

// A path in another code page (here "Спул" in code page 1251) names no file
// at all, rather than some other one.
TEST(Win32FileSystem, APathThatIsNoUtf8IsRefusedAtTheCall) {
  TempDir dir;
  const std::string cp1251 = dir.path().generic_string() + "/\xD1\xEF\xF3\xEB";
  FileSystem::Handle handle = 0;
  const SysError refused = SystemFileSystem().Open(cp1251, FileSystem::Access::kCreateNew, handle);
  EXPECT_TRUE(refused.Is(ErrorKind::kInvalid)) << refused.Text();
  EXPECT_EQ(refused.call, "CreateFileW");
  EXPECT_EQ(refused.path, cp1251);
  EXPECT_TRUE(testing::FileNames(dir.path()).empty());
}

TEST(Win32FileSystem, FailuresNameTheWin32Call) {
  TempDir dir;
  dir.Write("file", "x");
  FileSystem& fs = SystemFileSystem();
  FileSystem::Handle handle = 0;
  struct Case {
    const char* what;
    SysError error;
    const char* call;
    ErrorKind kind;
  } cases[] = {
      {"open a missing file", fs.Open(dir.File("missing"), FileSystem::Access::kRead, handle), "CreateFileW",
       ErrorKind::kNotFound},
      {"create a file that is there", fs.Open(dir.File("file"), FileSystem::Access::kCreateNew, handle),
       "CreateFileW", ErrorKind::kExists},
      {"open a directory as a file", fs.Open(dir.path().string(), FileSystem::Access::kRead, handle), "CreateFileW",
       ErrorKind::kIsDirectory},
      {"link to a taken name", fs.Link(dir.File("file"), dir.File("file")), "CreateHardLinkW", ErrorKind::kExists},
      {"move a missing file", fs.Rename(dir.File("missing"), dir.File("x")), "MoveFileExW", ErrorKind::kNotFound},
      {"remove a missing file", fs.Remove(dir.File("missing")), "DeleteFileW", ErrorKind::kNotFound},
      {"list a missing directory", SysError{}, "FindFirstFileExW", ErrorKind::kNotFound},
  };
  std::vector<DirEntry> entries;
  cases[6].error = fs.List(dir.File("missing"), entries);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.call, c.call) << c.error.Text();
    EXPECT_TRUE(c.error.Is(c.kind)) << c.error.Text();
  }
  ReadOnlyFile file;
  EXPECT_TRUE(file.Open(dir.path().string()).Is(ErrorKind::kIsDirectory));
}

// Windows cannot replace a file that is open elsewhere: the move waits a
// moment for the holder to let go (readers of drvvzt.ini and drvvzt.status
// hold them for a few milliseconds), and a holder that stays makes it fail
// with the cause.
TEST(Win32FileSystem, ReplacingAFileHeldOpenWaitsAndThenSaysWhy) {
  TempDir dir;
  dir.Write("drvvzt.status", "old");
  dir.Write("new", "new");
  {
    ReadOnlyFile reader;
    ASSERT_TRUE(reader.Open(dir.File("drvvzt.status")).ok());
    const SysError held = SystemFileSystem().Rename(dir.File("new"), dir.File("drvvzt.status"));
    EXPECT_TRUE(held.Is(ErrorKind::kAccessDenied) || held.Is(ErrorKind::kBusy)) << held.Text();
    EXPECT_EQ(held.call, "MoveFileExW");
    EXPECT_EQ(held.path, dir.File("new"));
  }
  EXPECT_TRUE(SystemFileSystem().Rename(dir.File("new"), dir.File("drvvzt.status")).ok());
  EXPECT_EQ(dir.Read("drvvzt.status"), "new");
}

}  // namespace
}  // namespace drvvzt
