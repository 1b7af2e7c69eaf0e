// operator.log: each line appended whole and never flushed, the previous
// run's file and the part past the size bound moved to operator.log.1, and a
// file that cannot be written or moved said on standard error while the
// lines go on.
#include "core/operator_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/captured_reports.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"

namespace drvvzt {
namespace {

constexpr char kDir[] = "/srv/com5";
constexpr char kLog[] = "/srv/com5/operator.log";
constexpr char kPrevious[] = "/srv/com5/operator.log.1";

class OperatorLogTest : public ::testing::Test {
protected:
  OperatorLogTest() { disk.PutDurable(std::string(kDir) + "/drvvzt.ini", ""); }

  testing::CrashFileSystem disk;
  testing::FaultyFileSystem faulty{disk};
  testing::FakeTickClock tick;
  testing::CapturedReports reports;
  OperatorLog log{faulty, kDir, tick, 100};
};

TEST_F(OperatorLogTest, ARunStartsItsOwnFileAndLinesAreAppendedUnflushed) {
  disk.PutDurable(kPrevious, "the run before the last\n");
  disk.PutDurable(kLog, "the last run\n");
  OperatorLog roomy(faulty, kDir, tick);
  roomy.Begin();
  EXPECT_EQ(disk.Content(kPrevious), "the last run\n");
  EXPECT_EQ(disk.Content(kLog), std::nullopt);
  roomy.Append("10.12.2026 09:05:07 Соединение...");
  roomy.Append("10.12.2026 09:05:07 Соединение установлено.");
  EXPECT_EQ(disk.Content(kLog), "10.12.2026 09:05:07 Соединение...\n10.12.2026 09:05:07 Соединение установлено.\n");
  EXPECT_EQ(faulty.Calls("fsync"), 0) << "for people, not custody";

  log.Begin();  // a run with nothing before it moves nothing, and says nothing
  log.Begin();
  EXPECT_TRUE(reports.Take().empty());
}

TEST_F(OperatorLogTest, ALineThatWouldPassTheBoundMovesTheFileAsideFirst) {
  const std::string line(29, 'x');  // 30 bytes with its line end
  for (int i = 0; i < 3; ++i) log.Append(line);
  EXPECT_EQ(disk.Content(kLog)->size(), 90u);
  log.Append(line);
  EXPECT_EQ(disk.Content(kPrevious)->size(), 90u);
  EXPECT_EQ(disk.Content(kLog), line + "\n");

  const std::string long_line(150, 'y');
  log.Append(long_line);
  log.Append("z");
  EXPECT_EQ(disk.Content(kPrevious), long_line + "\n") << "a line longer than the bound is kept whole";
  EXPECT_EQ(disk.Content(kLog), "z\n");
}

// The size is taken from the file where this run does not know it: after a
// failure, and for a file it did not begin (no Begin: an earlier run's).
TEST_F(OperatorLogTest, AFailureIsSaidOnceAndTheLinesGoOn) {
  disk.PutDurable(kLog, std::string(80, 'o') + "\n");
  faulty.FailEvery("write", ErrorKind::kNoSpace, kLog);
  log.Append("lost one");
  log.Append("lost two");
  const auto lines = reports.Containing("operator.log not written: ");
  ASSERT_EQ(lines.size(), 1u) << "once for a run of failures";
  EXPECT_NE(lines[0].find(kLog), std::string::npos) << lines[0];

  faulty.Heal();
  log.Append(std::string(29, 'n'));
  EXPECT_EQ(disk.Content(kLog), std::string(29, 'n') + "\n") << "81 bytes were there: moved aside first";

  faulty.FailEvery("rename", ErrorKind::kAccessDenied, kLog);
  for (int i = 0; i < 3; ++i) log.Append(std::string(29, 'k'));
  EXPECT_EQ(disk.Content(kLog)->size(), 120u) << "a file that cannot be moved keeps its lines";
  const auto moves = reports.Containing("operator.log not moved to operator.log.1: rename ");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_NE(moves[0].find(kLog), std::string::npos) << moves[0];
}

}  // namespace
}  // namespace drvvzt
