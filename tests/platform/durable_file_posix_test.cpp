// The durable file helpers where only POSIX has the thing they keep: a
// replaced file's permission bits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

TEST(DurableFile, ReplaceKeepsPermissions) {
  testing::TempDir dir;
  dir.Write("drvvzt.ini", "old");
  ::chmod(dir.File("drvvzt.ini").c_str(), 0600);
  ASSERT_TRUE(ReplaceFileAtomically(dir.File("drvvzt.ini"), "new"));
  EXPECT_EQ(dir.Read("drvvzt.ini"), "new");
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("drvvzt.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace drvvzt
