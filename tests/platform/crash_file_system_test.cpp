// The rules of the disk that knows what a power cut keeps, one small case
// each: what is durable, what a power cut takes, and the stopped world.
#include "tests/support/crash_file_system.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/durable_file.h"

namespace drvvzt {
namespace {

using testing::CrashFileSystem;

// The span points into the string's own storage, so it lasts only as long as s does. A temporary
// such as Bytes("x") lives until the end of the full expression that uses it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Creates /d/name with `data`, flushing the data and the directory as asked.
void Create(CrashFileSystem& disk, const std::string& name, const std::string& data, bool flush_data,
            bool flush_dir) {
  FileSystem::Handle handle = 0;
  ASSERT_TRUE(disk.Open("/d/" + name, FileSystem::Access::kCreateNew, handle).ok());
  std::size_t written = 0;
  ASSERT_TRUE(disk.Write(handle, Bytes(data), written).ok());
  if (flush_data) {
    ASSERT_TRUE(disk.Flush(handle).ok());
  }
  ASSERT_TRUE(disk.Close(handle).ok());
  // The directory is flushed after the close, and only this flush makes the new name survive a
  // power cut.
  if (flush_dir) {
    ASSERT_TRUE(disk.SyncDirectory("/d").ok());
  }
}

class CrashFileSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Flushing "/" makes /d itself survive every power cut. Without it, /d would vanish as /e does
    // in ANewDirectoryNeedsItsParentFlushed.
    ASSERT_TRUE(disk.MakeDirectory("/d").ok());
    ASSERT_TRUE(disk.SyncDirectory("/").ok());
  }
  CrashFileSystem disk;
};

TEST_F(CrashFileSystemTest, AFlushedFileUnderAFlushedNameSurvives) {
  Create(disk, "a", "record", true, true);
  EXPECT_EQ(disk.AfterPowerCut()->Content("/d/a"), "record");
}

TEST_F(CrashFileSystemTest, ANameSurvivesOnlyAsOfTheLastFlushOfItsDirectory) {
  Create(disk, "a", "record", true, false);
  EXPECT_EQ(disk.AfterPowerCut()->Content("/d/a"), std::nullopt);
}

TEST_F(CrashFileSystemTest, DataSurvivesOnlyAsOfTheLastFlushOfItsFile) {
  Create(disk, "a", "record", false, true);
  // The name was flushed but the data never was, so the whole file comes back empty.
  // kAllButLastByte keeps the unflushed write except its last byte: "record" becomes "recor".
  EXPECT_EQ(disk.AfterPowerCut()->Content("/d/a"), "");
  EXPECT_EQ(disk.AfterPowerCut(CrashFileSystem::Unflushed::kAllButLastByte)->Content("/d/a"), "recor");
}

TEST_F(CrashFileSystemTest, ARemovalOrARenameIsUndoneUntilTheDirectoryIsFlushed) {
  Create(disk, "a", "record", true, true);
  ASSERT_TRUE(disk.Rename("/d/a", "/d/b").ok());
  // The unflushed rename is undone. After the flush, the unflushed removal of "b" is undone the
  // same way.
  EXPECT_EQ(disk.AfterPowerCut()->Names("/d"), std::vector<std::string>{"a"});
  ASSERT_TRUE(disk.SyncDirectory("/d").ok());
  ASSERT_TRUE(disk.Remove("/d/b").ok());
  EXPECT_EQ(disk.AfterPowerCut()->Names("/d"), std::vector<std::string>{"b"});
}

TEST_F(CrashFileSystemTest, ANewDirectoryNeedsItsParentFlushed) {
  ASSERT_TRUE(disk.MakeDirectory("/e").ok());
  EXPECT_EQ(disk.AfterPowerCut()->Names("/"), std::vector<std::string>{"d"});
}

TEST_F(CrashFileSystemTest, ALinkIsOneFileUnderTwoNames) {
  // The name "a" is not flushed here. The one SyncDirectory after the link is what makes both
  // names survive.
  Create(disk, "a", "record", true, false);
  ASSERT_TRUE(disk.Link("/d/a", "/d/b").ok());
  ASSERT_TRUE(disk.SyncDirectory("/d").ok());
  FileInfo info;
  ASSERT_TRUE(disk.Stat("/d/a", info).ok());
  EXPECT_EQ(info.links, 2u);
  // Linking to a name that already exists fails with kExists.
  EXPECT_TRUE(disk.Link("/d/a", "/d/b").Is(ErrorKind::kExists));
  const auto after = disk.AfterPowerCut();
  ASSERT_TRUE(after->Stat("/d/b", info).ok());
  EXPECT_EQ(info.links, 2u);
}

TEST_F(CrashFileSystemTest, AtTheCrashPointEveryCallFailsAndChangesNothing) {
  const std::uint64_t before = disk.Operations();
  // The call count runs on from here: the open is the first call, and the failed write is the
  // second.
  disk.CrashAt(2);  // the open goes through, the write finds the power gone
  FileSystem::Handle handle = 0;
  EXPECT_TRUE(disk.Open("/d/a", FileSystem::Access::kCreateNew, handle).ok());
  std::size_t written = 0;
  EXPECT_TRUE(disk.Write(handle, Bytes("x"), written).Is(ErrorKind::kIo));
  EXPECT_TRUE(disk.SyncDirectory("/d").Is(ErrorKind::kIo));
  EXPECT_TRUE(disk.Crashed());
  // Failed calls are counted too: the open, the write and the directory flush make 3.
  EXPECT_EQ(disk.Operations(), before + 3);
  EXPECT_EQ(disk.Content("/d/a"), "");
  EXPECT_EQ(disk.AfterPowerCut()->Names("/d"), std::vector<std::string>{});
}

TEST_F(CrashFileSystemTest, TheDurableHelpersKeepTheirPromisesOnIt) {
  ASSERT_TRUE(WriteNewFileDurably(disk, "/d/new", Bytes("record")).ok());
  // /d is flushed by the test itself, so the "record" read after the cut shows that
  // WriteNewFileDurably flushed the data. The name "sub" in /d, made after this flush, survives
  // only if EnsureDirectory flushes /d as well.
  ASSERT_TRUE(disk.SyncDirectory("/d").ok());
  ASSERT_TRUE(EnsureDirectory(disk, "/d/sub/deeper").ok());
  const auto after = disk.AfterPowerCut();
  EXPECT_EQ(after->Content("/d/new"), "record");
  EXPECT_EQ(after->Names("/d/sub"), std::vector<std::string>{"deeper"});
}

}  // namespace
}  // namespace drvvzt
