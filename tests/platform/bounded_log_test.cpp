// A log file with a bound: lines are appended, and a line that would take the
// file past the bound moves it aside first, so the newest lines are always in
// the file and the two files together stay within twice the bound.
#include "platform/bounded_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::TempDir;

TEST(BoundedLogFile, MovesTheFileAsideAtItsBound) {
  TempDir dir;
  BoundedLogFile log(dir.File("service.log"), 40);
  EXPECT_EQ(log.OlderPath(), dir.File("service.log.1"));
  log.Append("first line of 19 b\n");
  log.Append("second line of 20 b\n");
  EXPECT_EQ(dir.Read("service.log"), "first line of 19 b\nsecond line of 20 b\n");
  EXPECT_EQ(dir.Read("service.log.1"), "");

  log.Append("third\n");  // 45 bytes would pass 40
  EXPECT_EQ(dir.Read("service.log"), "third\n");
  EXPECT_EQ(dir.Read("service.log.1"), "first line of 19 b\nsecond line of 20 b\n");

  log.Append("a line longer than the whole bound of forty bytes\n");
  log.Append("fifth\n");
  EXPECT_EQ(dir.Read("service.log.1"), "a line longer than the whole bound of forty bytes\n")
      << "a line is never cut, and the older file keeps only the last round";
  EXPECT_EQ(dir.Read("service.log"), "fifth\n");
}

// A file removed or moved by an administrator while the program runs is made
// anew; a directory that takes nothing costs the line and nothing else.
TEST(BoundedLogFile, StartsAfreshAndDropsWhatCannotBeWritten) {
  TempDir dir;
  BoundedLogFile log(dir.File("service.log"), 1000);
  log.Append("one\n");
  std::filesystem::remove(dir.path() / "service.log");
  log.Append("two\n");
  EXPECT_EQ(dir.Read("service.log"), "two\n");

  BoundedLogFile nowhere(dir.File("missing/service.log"), 1000);
  nowhere.Append("lost\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace drvvzt
