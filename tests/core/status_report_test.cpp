// drvvzt.status of the running driver: when it is written, what goes in, and
// a file that cannot be written.
#include "core/status_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/ini_edits.h"

namespace drvvzt {
namespace {

// Directory handed to the report; the test puts drvvzt.ini here and looks for the status file
// here.
constexpr char kDir[] = "/srv/com5";
// The status file inside kDir that Written() parses after each step.
constexpr char kPath[] = "/srv/com5/drvvzt.status";

// The report writes through `faulty`, which passes calls on to `disk`, so injected failures hit
// the report while the test still reads `disk` directly.
class StatusReportTest : public ::testing::Test {
protected:
  // Started() runs here, at the wall time of construction, so the first test's `started` second
  // must equal both written timestamps.
  StatusReportTest() {
    disk.PutDurable(std::string(kDir) + "/drvvzt.ini", "");
    // Every diagnostic text is kept in `lines`, so tests can count what was said; the destructor
    // clears the sink so it never calls into a destroyed fixture.
    SetDiagnosticSink([this](Severity, const std::string& text) { lines.push_back(text); });
    report.Started();
  }
  ~StatusReportTest() override { SetDiagnosticSink({}); }

  // A missing status file is parsed as empty text, and only the parsed status is kept.
  DriverStatus Written() const { return ParseDriverStatus(disk.Content(kPath).value_or("")).status; }
  // Lets time pass on both clocks.
  void After(std::uint32_t ms) {
    // Both clocks move together, so tick-based timing and the written wall-clock seconds agree:
    // After(10000) moves the written second by 10.
    tick.Advance(ms);
    wall.AdvanceMs(ms);
  }

  testing::CrashFileSystem disk;
  testing::FaultyFileSystem faulty{disk};
  testing::FakeTickClock tick;
  testing::FakeWallClock wall;
  // Declared after `faulty`, `tick` and `wall`, so those are constructed before the report that
  // uses them.
  StatusReport report{faulty, kDir, wall.Function(), tick};
  std::vector<std::string> lines;
};

TEST_F(StatusReportTest, WrittenAtOnceForAChangeAndEveryTenSecondsOtherwise) {
  StatusFacts facts;
  facts.station_port = "COM5";
  report.Update(facts);
  const std::int64_t started = wall.Now() / testing::kNsPerSecond;
  EXPECT_EQ(Written().updated, started);
  EXPECT_EQ(Written().started, started);

  // Nine seconds: one short of the ten-second rewrite.
  After(TimerMs(kStatusRewrite - TickSpan(1000)));
  facts.station_tick = 3;  // a packet moved the station's bar: no reason for a write of its own
  report.Update(facts);
  EXPECT_EQ(Written().updated, started) << "nothing changed: not rewritten yet";
  // A changed field forces a write even though the rewrite period has not elapsed.
  facts.station_alive = true;
  report.Update(facts);
  EXPECT_EQ(Written().updated, started + 9) << "a change is written at once";
  EXPECT_EQ(Written().station_alive, true);
  EXPECT_EQ(Written().station_tick, 3) << "with the bar where it is now";

  // A further ten seconds, 19 in all: unchanged facts are written again because the period has
  // passed.
  After(TimerMs(kStatusRewrite));
  report.Update(facts);
  EXPECT_EQ(Written().updated, started + 19) << "the age tells that the driver runs";
  EXPECT_EQ(Written().started, started);
}

TEST_F(StatusReportTest, WhatGoesIn) {
  StatusFacts facts;
  // Default facts: no server, link reported as "down", empty spool.
  EXPECT_EQ(report.Compose(facts).server_enabled, false);
  EXPECT_EQ(report.Compose(facts).server_link, "down");
  EXPECT_EQ(report.Compose(facts).spool_files, 0);

  facts.link = StatusFacts::Link{"192.0.2.10:12543", "down", false};
  OutboxStatus spool;
  spool.spool_files = 2;
  spool.spool_oldest_s = 1000;
  spool.rescue_files = 1;
  spool.rescue_oldest_s = 900;
  spool.memory = 3;
  spool.lost = 4;
  spool.undeletable = 5;
  facts.spool = spool;
  // Read before Compose: the first Compose that sees a link stamps server_since with the current
  // second.
  const std::int64_t down_since = report.NowSeconds();
  DriverStatus status = report.Compose(facts);
  EXPECT_EQ(status.server_since, down_since);
  EXPECT_EQ(status.spool_oldest, 900) << "the oldest of spool and rescue";
  EXPECT_EQ(status.spool_rescue_files, 1);
  EXPECT_EQ(status.spool_memory, 3);
  EXPECT_EQ(status.spool_lost, 4);
  EXPECT_EQ(status.spool_undeletable, 5);
  EXPECT_GT(*status.pid, 0);
  EXPECT_FALSE(status.version.empty());

  // Thirty seconds pass with the same state, so server_since must not move.
  After(30000);
  EXPECT_EQ(report.Compose(facts).server_since, down_since) << "down all along";
  facts.link->state = "up";
  EXPECT_EQ(report.Compose(facts).server_since, down_since + 30) << "since the change";
}

TEST_F(StatusReportTest, AFileThatCannotBeWrittenSaysWhyAndIsTriedAgain) {
  // Every open under kDir fails with no space, so neither update can write.
  faulty.FailEvery("open", ErrorKind::kNoSpace, kDir);
  StatusFacts facts;
  report.Update(facts);
  report.Update(facts);
  ASSERT_EQ(lines.size(), 1u) << "once for a run of failures";
  EXPECT_TRUE(lines[0].starts_with("drvvzt.status not updated: ")) << lines[0];
  EXPECT_NE(lines[0].find(kDir), std::string::npos) << lines[0];
  // Read straight from the underlying disk: no status file exists at all.
  EXPECT_EQ(disk.Content(kPath), std::nullopt);

  faulty.Heal();
  report.Update(facts);
  EXPECT_TRUE(disk.Content(kPath).has_value()) << "tried again at the next update";
}

TEST_F(StatusReportTest, StandardErrorHearsWhenSpoolFilesStartAndStopWaiting) {
  OutboxStatus counts;
  // Empty counts say nothing; of the two non-empty counts that follow, only the first produces the
  // waiting message.
  report.NoteSpool(counts);
  counts.rescue_files = 1;
  report.NoteSpool(counts);
  counts.spool_files = 3;
  report.NoteSpool(counts);
  EXPECT_TRUE(report.SpoolWaiting());
  // Returning to empty counts produces the second message and clears SpoolWaiting.
  report.NoteSpool(OutboxStatus{});
  EXPECT_FALSE(report.SpoolWaiting());
  const std::vector<std::string> expected = {"events are waiting in spool files",
                                             "spool emptied: every spooled event was delivered"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace drvvzt
