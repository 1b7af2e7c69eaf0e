// The spool count of drvvzt.status: the count and the oldest file's time agree
// at every count, and a quick count looks at as few files as it can.
#include "outbox/spool_census.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;

// Files "F0.dd8" .. "F<n-1>.dd8", F0 the oldest, one second apart.
class AgedSpool {
public:
  explicit AgedSpool(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = Name(i);
      dir.Write(name, "x");
      fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - std::chrono::seconds(1000 - i));
    }
  }
  static std::string Name(int i) { return "F" + std::to_string(i) + ".dd8"; }
  std::time_t Time(int i) const {
    struct stat info {};
    EXPECT_EQ(::stat(dir.File(Name(i)).c_str(), &info), 0);
    return info.st_mtime;
  }
  std::string Prefix() const { return dir.path().string() + "/"; }
  TempDir dir;
};

TEST(SpoolCensus, CountsOnlyWaitingFilesAndFindsTheOldest) {
  AgedSpool spool(2);
  spool.dir.Write("C.dd8.bad", "x");
  spool.dir.Write("D-1-0.dd8-tmp", "x");
  SpoolCensus census(spool.Prefix());
  for (const bool full : {true, false}) {
    const SpoolCount count = census.Count(full);
    EXPECT_EQ(count.files, 2u);
    EXPECT_EQ(count.oldest, spool.Time(0));
  }
  const SpoolCount none = SpoolCensus(spool.dir.File("missing") + "/").Count(false);
  EXPECT_EQ(none.files, 0u);
  EXPECT_FALSE(none.oldest);
}

// The first file of a spool, and the ones left after forwarding took the
// oldest: a quick count knows their time too, at the cost of a stat per file
// gone, and of a full count only once every remembered file is gone.
TEST(SpoolCensus, AQuickCountKnowsTheOldestAndStatsAsFewFilesAsItCan) {
  FaultyFileSystem faulty;
  AgedSpool grown(10);
  SpoolCensus grown_census(grown.Prefix(), faulty, 3);
  EXPECT_EQ(grown_census.Count(false).oldest, grown.Time(0)) << "the first files: counted in full";
  const int after_full = faulty.Calls("stat");
  EXPECT_EQ(after_full, 10);

  fs::remove(grown.dir.path() / AgedSpool::Name(0));
  fs::remove(grown.dir.path() / AgedSpool::Name(1));
  SpoolCount count = grown_census.Count(false);
  EXPECT_EQ(count.files, 8u);
  EXPECT_EQ(count.oldest, grown.Time(2));
  EXPECT_EQ(faulty.Calls("stat") - after_full, 3) << "two gone, one found";

  fs::remove(grown.dir.path() / AgedSpool::Name(2));
  count = grown_census.Count(false);
  EXPECT_EQ(count.files, 7u);
  EXPECT_EQ(count.oldest, grown.Time(3)) << "every remembered file gone: counted in full";
  EXPECT_EQ(faulty.Calls("stat") - after_full, 3 + 1 + 7);
}

}  // namespace
}  // namespace drvvzt
