// The status file's one format: what the driver writes is what drvvzt-status
// reads, key by key, and the times in it.
#include "core/status_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/support/crash_file_system.h"
#include "tests/support/faulty_file_system.h"

namespace drvvzt {
namespace {

// Every field set, each to a value of its own.
DriverStatus Full() {
  // Each field gets a value no other field has, so a key read into the wrong field shows as a
  // difference.
  DriverStatus s;
  s.version = "1.0.0.1";
  s.pid = 42;
  s.started = 1796922000;
  s.updated = 1796925600;
  s.config_error = "open /var/lib/drvvzt/com5/drvvzt.ini: Permission denied";
  s.station_port = "COM5";
  s.station_device = "/dev/ttyUSB0";
  s.station_open = true;
  s.station_last_packet = 1796925590;
  s.station_alive = false;
  s.station_fragments = 3;
  s.station_tick = 9;
  s.server_enabled = true;
  s.server_address = "192.0.2.10:12543";
  s.server_link = "denied";
  s.server_since = 1796925000;
  s.server_registered = true;
  s.server_tick = 16;
  s.spool_files = 4;
  s.spool_oldest = 1796924000;
  s.spool_rescue_files = 5;
  s.spool_memory = 6;
  s.spool_lost = 7;
  s.spool_undeletable = 8;
  return s;
}

// Read back field by field: a key the writer forgets, or one the reader
// files under another field, shows as a difference.
TEST(StatusFile, EveryKeyWrittenIsReadBackToTheSameValue) {
  // These fields are set to 0 or false and must read back as those values, not as unset.
  DriverStatus zeros;
  zeros.pid = 0;
  zeros.started = 0;
  zeros.station_open = false;
  zeros.spool_files = 0;
  zeros.spool_lost = 0;
  const std::pair<const char*, DriverStatus> cases[] = {
      {"every field set", Full()},
      {"nothing known", DriverStatus{}},
      {"zeros and false are values, not unknown", zeros},
  };
  for (const auto& [what, status] : cases) {
    SCOPED_TRACE(what);
    const std::string text = FormatDriverStatus(status);
    const StatusText read = ParseDriverStatus(text);
    EXPECT_TRUE(read.status == status) << "written:\n" << text << "read back as:\n"
                                       << FormatDriverStatus(read.status);
    // The writer gives all 24 keys even when nothing is known, and the reader records each one it
    // meets.
    EXPECT_EQ(read.keys.size(), 24u) << text;
  }
}

TEST(StatusFile, ValuesStayOnTheirLineAndUnknownKeysAreSkipped) {
  DriverStatus status;
  // One value holds a "\n" and a "\r\n". Each break character becomes one blank, so the "\r\n"
  // gives two blanks.
  status.config_error = "open /srv/a\nb/drvvzt.ini:\r\nPermission denied";
  // The unknown key has no field of its own, yet the reader still records it in keys.
  const StatusText read = ParseDriverStatus("future.key=1\n" + FormatDriverStatus(status));
  // A line break in a value would have ended it: it becomes a blank.
  EXPECT_EQ(read.status.config_error, "open /srv/a b/drvvzt.ini:  Permission denied");
  EXPECT_TRUE(read.keys.contains("future.key"));

  // Blanks and "\r" around the key and the value are trimmed, so pid is 12. "yes" is not a flag,
  // "3x" is refused whole rather than read as 3, and a line with no "=" is skipped.
  const StatusText edited = ParseDriverStatus(" pid = 12 \r\nstation.open=yes\nspool.files=3x\nno equals sign\n");
  EXPECT_EQ(edited.status.pid, 12);
  EXPECT_EQ(edited.status.station_open, std::nullopt) << "a flag is 1 or 0";
  EXPECT_EQ(edited.status.spool_files, std::nullopt);
}

TEST(StatusFile, IsoTimesWithTheirOffset) {
  // 2026-12-10T17:00:00Z
  constexpr std::int64_t kUtc = 1796922000;
  // Accepted offsets are Z, +hh:mm, -hhmm, +hh and a time with fractional seconds; each of these
  // names the same instant. Refused are a missing offset, a blank for the T, a day the year lacks,
  // month 13, hour 24, trailing text, and a one-digit offset hour.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2026-12-10T17:00:00Z", kUtc},
      {"2026-12-10T18:00:00+01:00", kUtc},
      {"2026-12-10T12:30:00-0430", kUtc},
      {"2026-12-11T02:00:00+09", kUtc},
      {"2026-12-10T18:00:00.250+01:00", kUtc},
      {"2028-02-29T00:00:00Z", 1835395200},
      {"1970-01-01T00:00:00Z", 0},
      {"", std::nullopt},
      {"2026-12-10T18:00:00", std::nullopt},  // local time without its offset
      {"2026-12-10 18:00:00+01:00", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-10T24:00:00Z", std::nullopt},
      {"2026-12-10T18:00:00+01:00 ", std::nullopt},
      {"2026-12-10T18:00:00+1:00", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseIsoTime(text), expected) << text;
}

TEST(StatusFile, WrittenWholeIntoTheDirectoryOrTheFailedCallSaysWhy) {
  testing::CrashFileSystem disk;
  disk.PutDurable("/srv/a/drvvzt.status", "pid=1\n");  // the last run's
  // The last run's file is replaced whole.
  ASSERT_TRUE(WriteDriverStatus(disk, "/srv/a", Full()).ok());
  EXPECT_EQ(disk.Content("/srv/a/drvvzt.status"), FormatDriverStatus(Full()));

  testing::FaultyFileSystem faulty(disk);
  // The failed rename leaves the old file in place. The error's text names the directory it was
  // writing into.
  faulty.FailEvery("rename", ErrorKind::kNoSpace);
  DriverStatus other = Full();
  other.pid = 2;
  const SysError error = WriteDriverStatus(faulty, "/srv/a", other);
  EXPECT_FALSE(error.ok());
  EXPECT_NE(error.Text().find("/srv/a/"), std::string::npos) << error.Text();
  EXPECT_EQ(disk.Content("/srv/a/drvvzt.status"), FormatDriverStatus(Full())) << "the old file stays whole";
}

}  // namespace
}  // namespace drvvzt
