// Where records are written: names from the time, the spool location first,
// the rescue directory for what it refuses, one directory flush per batch,
// and the reports of a run of refusals.
#include "outbox/spool_locations.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/diagnostics.h"
#include "platform/error_log.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"

namespace drvvzt {
namespace {

using testing::CrashFileSystem;
using testing::FakeDateTimeClock;
using testing::FaultyFileSystem;

// Builds a datetime in one fixed month from day, hour, minute, second and millisecond, so the
// cases below differ only in their time of month.
double At(int day, int h, int m, int s, int ms) { return EncodeDateTime(DateTimeFields{2026, 3, day, h, m, s, ms}); }

// Records differ only in ObjectNumber, so the bytes on disk show which record went where.
StationEventBytes Record(std::uint8_t tag) {
  StationEvent e;
  e.ObjectNumber = tag;
  return EncodeStationEvent(e);
}

// Gives the bytes a spool file holds for a record as a string, to compare with what the disk
// holds.
std::string Content(const StationEventBytes& record) {
  const auto bytes = SpoolFileContent(record);
  return std::string(bytes.begin(), bytes.end());
}

TEST(SpoolFileName, FromTimeOfMonth) {
  struct Case {
    double t;
    const char* expected;
  } cases[] = {
      {At(5, 10, 20, 30, 456), "1BF7E378"},
      {At(1, 0, 0, 0, 0), "5265C00"},
      {At(31, 23, 59, 59, 999), "A4CB7FFF"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  // Each expected name is the uppercase hex of the day times 86,400,000 plus the milliseconds into
  // that day: day 1 at midnight gives 86,400,000, which is 5265C00. A NaN time gives an empty
  // name.
  for (const auto& c : cases) EXPECT_EQ(SpoolFileName(c.t), c.expected);
}

class SpoolLocationsTest : public ::testing::Test {
protected:
  SpoolLocationsTest() {
    // Catches every diagnostic line so the tests can count the reports and read their text.
    SetDiagnosticSink([this](Severity, const std::string& text) { lines.push_back(text); });
  }
  // Clears the sink so that no later test writes into this destroyed fixture's vector.
  ~SpoolLocationsTest() override { SetDiagnosticSink({}); }

  std::vector<LocationWrite> Batch(std::initializer_list<std::uint8_t> tags) {
    std::vector<LocationWrite> writes;
    // WriteBatch fills in the path and the location; the tests read both afterwards.
    for (std::uint8_t tag : tags) writes.push_back(LocationWrite{Record(tag), {}, 0});
    return writes;
  }

  CrashFileSystem disk;
  // Faults are injected above a disk that can simulate a power cut, so a test can check both the
  // refusals and what a flush made durable.
  FaultyFileSystem files{disk};
  // The fixed clock makes the first name 1BF7E378, and each clash moves to the next hex value.
  FakeDateTimeClock clock{At(5, 10, 20, 30, 456)};
  std::vector<std::string> lines;
};

TEST_F(SpoolLocationsTest, RecordsGoToTheSpoolLocationUnderTheirTimeOfMonth) {
  SpoolLocations locations("/w/spool/", "/w/rescue/", "/w", files, clock);
  std::vector<LocationWrite> writes = Batch({1, 2});
  locations.WriteBatch(writes);
  EXPECT_EQ(writes[0].path, "/w/spool/1BF7E378.dd8");
  EXPECT_EQ(writes[1].path, "/w/spool/1BF7E379.dd8") << "the next free name";
  EXPECT_EQ(writes[0].location, SpoolLocations::kSpool);
  // The content read back after a simulated power cut shows that the record and its directory
  // entry were both flushed.
  EXPECT_EQ(disk.AfterPowerCut()->Content("/w/spool/1BF7E379.dd8"), Content(Record(2)));
}

TEST_F(SpoolLocationsTest, APrefixWithoutSlashNamesFilesInItsParent) {
  disk.PutDurable("/w/keep", "");
  SpoolLocations locations("/w/Spool", "", "/w", files, clock);
  std::vector<LocationWrite> writes = Batch({1});
  locations.WriteBatch(writes);
  // The prefix is joined to the name as it stands, so without a trailing slash it becomes part of
  // the file name.
  EXPECT_EQ(writes[0].path, "/w/Spool1BF7E378.dd8");
}

TEST_F(SpoolLocationsTest, ARefusedRecordGoesToTheRescueDirectoryWithItsCauseReportedOnce) {
  // Only writes under the spool prefix fail, so the rescue directory still takes the records.
  files.FailEvery("write", ErrorKind::kNoSpace, "/w/spool/");
  SpoolLocations locations("/w/spool/", "/w/rescue/", "/w", files, clock);
  for (std::uint8_t tag : {1, 2}) {
    std::vector<LocationWrite> writes = Batch({tag});
    locations.WriteBatch(writes);
    EXPECT_EQ(writes[0].location, SpoolLocations::kRescue);
    EXPECT_TRUE(writes[0].ok());
  }
  // Two refused batches give one diagnostic line, because the report is made once for each run of
  // refusals.
  EXPECT_EQ(lines.size(), 1u);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("/w/spool/"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(SystemErrorText(SystemErrorOfKind(ErrorKind::kNoSpace))), std::string::npos) << lines[0];
  EXPECT_EQ(disk.Content("/w/error.txt"), ErrorLogLine(kErrorSpoolWrite)) << "once per run of refusals";

  // The first spool write that succeeds again ends the run and is reported.
  files.Heal();
  std::vector<LocationWrite> writes = Batch({3});
  locations.WriteBatch(writes);
  EXPECT_EQ(writes[0].location, SpoolLocations::kSpool);
  EXPECT_NE(lines.back().find("takes records again"), std::string::npos);
}

TEST_F(SpoolLocationsTest, WhatNeitherTakesComesBackWithBothCauses) {
  files.FailEvery("write", ErrorKind::kNoSpace, "/w/spool/");
  // The rescue directory cannot be created, so the record has no place to go.
  files.FailEvery("mkdir", ErrorKind::kAccessDenied, "/w/rescue");
  SpoolLocations locations("/w/spool/", "/w/rescue/", "/w", files, clock);
  std::vector<LocationWrite> writes = Batch({1});
  locations.WriteBatch(writes);
  EXPECT_FALSE(writes[0].ok());
  // The failure text names the spool write and the rescue directory's mkdir together.
  const std::string text = locations.FailureText();
  EXPECT_NE(text.find("write /w/spool/"), std::string::npos) << text;
  EXPECT_NE(text.find("rescue directory: mkdir /w/rescue"), std::string::npos) << text;
}

TEST_F(SpoolLocationsTest, AClockWithoutAValidTimeStillNamesTheRecordAndSaysSo) {
  clock.Set(std::numeric_limits<double>::quiet_NaN());
  disk.PutDurable("/w/keep", "");
  // The rescue prefix is empty here; the record still goes to the spool, and the bad time is
  // recorded only in error.txt.
  SpoolLocations locations("/w/spool/", "", "/w", files, clock);
  std::vector<LocationWrite> writes = Batch({1});
  locations.WriteBatch(writes);
  EXPECT_TRUE(writes[0].ok());
  EXPECT_EQ(disk.Content("/w/error.txt"), ErrorLogLine(kErrorSpoolName));
}

}  // namespace
}  // namespace drvvzt
