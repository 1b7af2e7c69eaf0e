// The settled reading of drvvzt.ini where only POSIX can break it: a loop of
// symbolic links on the way. The rules themselves are tested on every system
// in ini_snapshot_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/ini_snapshot.h"
#include "tests/support/captured_reports.h"
#include "tests/support/ini_edits.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::kNsPerSecond;

const std::string kOld = "[Razdels]\n1234_1=5678\n";

// The stat itself may fail (here a loop of symbolic links on the way; for a
// service account, a directory it may not search) and work again with the
// file unchanged: the reading in use is then the file, and the error is over.
TEST(IniSnapshotStat, ErrorEndsWhenTheUnchangedFileIsSeenAgain) {
  testing::TempDir dir;
  testing::FakeWallClock clock;
  std::filesystem::create_directory(dir.File("real"));
  testing::ReplaceByRename(dir.File("real/drvvzt.ini"), kOld, clock.Now() - 3600 * kNsPerSecond);
  std::filesystem::create_directory_symlink("real", dir.File("conf"));
  IniSnapshot s(dir.File("conf/drvvzt.ini"), clock.Function(), 0);
  testing::CapturedReports reports;
  ASSERT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);

  std::filesystem::remove(dir.File("conf"));
  std::filesystem::create_directory_symlink("conf", dir.File("conf"));
  EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);
  ASSERT_TRUE(s.LastError());
  EXPECT_EQ(s.LastError()->cause.call, "stat");
  EXPECT_EQ(s.LastError()->cause.error_number, ELOOP);

  std::filesystem::remove(dir.File("conf"));
  std::filesystem::create_directory_symlink("real", dir.File("conf"));
  EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);
  EXPECT_FALSE(s.LastError());
  EXPECT_EQ(s.FileReads(), 1u);
  EXPECT_EQ(reports.Containing("configuration file usable again").size(), 1u);
}

}  // namespace
}  // namespace drvvzt
