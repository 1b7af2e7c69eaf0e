// PathForSoob as an operator writes it on Windows, with "\": the spool files
// land in that directory, and it is that directory whose names are flushed
// (splitting on "/" alone would flush the one above it and leave a new name
// to a power cut).
#include "outbox/spool_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::FaultyFileSystem;
using testing::FileNames;
using testing::TempDir;

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(SpoolStoreWin32, APrefixWithBackslashesIsItsOwnDirectory) {
  TempDir dir;
  const std::string spool = Backslashed(dir.File("spool"));
  std::filesystem::create_directory(spool);  // so that its own flush is the second one
  FaultyFileSystem faulty;
  faulty.FailNth("fsync", 2, ErrorKind::kIo);  // the file's flush first, then the directory's
  SpoolStore store(spool + "\\", faulty);
  EXPECT_TRUE(store.NamesDirectory());
  EXPECT_EQ(store.Directory(), spool);
  const SpoolPut put = store.Put("5265C00", StationEventBytes{});
  EXPECT_EQ(put.error.call, "fsync");
  EXPECT_EQ(put.error.path, spool) << "the spool directory's own names are flushed";
  EXPECT_EQ(FileNames(dir.path() / "spool"), std::vector<std::string>{"5265C00.dd8"});

  // A name prefix after the last "\" stays a prefix of the file names.
  SpoolStore prefixed(spool + "\\T8");
  EXPECT_FALSE(prefixed.NamesDirectory());
  EXPECT_EQ(prefixed.Directory(), spool);
  ASSERT_TRUE(prefixed.Put("5265C00", StationEventBytes{}).ok());
  EXPECT_EQ(FileNames(dir.path() / "spool"), (std::vector<std::string>{"5265C00.dd8", "T85265C00.dd8"}));
}

TEST(SpoolStoreWin32, ADriveOrShareInPathForSoobStandsAsItIs) {
  EXPECT_EQ(SpoolPrefixIn("C:\\drv", "D:\\spool\\"), "D:\\spool\\");
  EXPECT_EQ(SpoolPrefixIn("C:\\drv", "\\\\server\\share\\spool\\"), "\\\\server\\share\\spool\\");
  EXPECT_EQ(SpoolPrefixIn("C:\\drv", "soob\\"), "C:\\drv/soob\\");
}

}  // namespace
}  // namespace drvvzt
