// The status-file check behind drvvzt-status: times read from the file, the
// state each kind of trouble gives at a fixed "now", and the report.
#include "tools/lib/driver_status.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace drvvzt::tools {
namespace {

using testing::TempDir;

// "now" of every case: 2026-12-10T18:00:00+01:00.
constexpr std::int64_t kNow = 1796922000;

// Ago(90): 90 s before kNow, written as the driver would, in +01:00.
std::string Ago(int seconds) {
  // The driver writes local time at +01:00, so the instant is moved forward by 3600 s before it is
  // split into a day number and seconds of the day; for Ago(90) that gives 61200 + 3600 - 90 =
  // 64710 seconds, printed as 17:58:30.
  const std::int64_t t = kNow - seconds + 3600;  // in +01:00
  // kNow / 86400 is the day of now both in UTC and at +01:00, because 18:00 local is still inside
  // that day; any t before local midnight gets the previous date, which is right for seconds from
  // 0 up to 151200, as in every case here.
  const std::int64_t day = t / 86400, s = t % 86400;
  // Cases stay on 2026-12-09/10, so the date is one of two.
  const std::string date = day == kNow / 86400 ? "2026-12-10" : "2026-12-09";
  // The longest text is 25 characters plus the terminator, so it fits with room to spare.
  char text[40];
  std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d+01:00", date.c_str(), int(s / 3600),
                int(s / 60 % 60), int(s % 60));
  return text;
}

// Only this pid counts as running for the probe in EachTroubleGivesItsState, so putting any other
// number in "pid" makes the process look gone.
constexpr long kLivePid = 4242;

// A driver in good health: written 5 s ago, a packet 20 s ago, link up.
std::map<std::string, std::string> Healthy() {
  // Each value here keeps every check quiet under the default thresholds, as the "healthy" case
  // asserts; the other cases change one or two keys from this baseline so that a single trouble is
  // isolated. Empty values stand for "no time" or "no error".
  return {
      {"version", "1.0.0.1"},     {"pid", std::to_string(kLivePid)},
      {"started", Ago(7200)},     {"updated", Ago(5)},
      {"config.error", ""},
      {"station.port", "COM5"},   {"station.device", "/dev/ttyUSB0"},
      {"station.open", "1"},      {"station.last_packet", Ago(20)},
      {"station.alive", "1"},     {"station.fragments", "0"},
      {"server.enabled", "1"},    {"server.address", "127.0.0.1:12543"},
      {"server.link", "up"},      {"server.since", Ago(7100)},
      {"server.registered", "1"}, {"spool.files", "0"},
      {"spool.oldest", ""},       {"spool.rescue_files", "0"},
      {"spool.memory", "0"},      {"spool.lost", "0"},
  };
}

// The trailing members have defaults, so a short case names only the trouble, the expected state
// and, for states other than ok, a text fragment.
struct StatusCase {
  const char* name;
  std::map<std::string, std::string> changes;  // value "<drop>" removes the key
  CheckState expected;
  // Matched as a substring of findings[0] only, so when several troubles are present the fragment
  // tells which one the check ranks first.
  const char* finding = "";  // fragment of the first finding
  // Matches the "updated" time of Healthy(); std::nullopt stands for a file whose modification
  // time is unknown.
  std::optional<std::int64_t> mtime = kNow - 5;
  // Default-constructed limits give the thresholds the cases probe, for example 30 s for
  // staleness: Ago(30) is ok and Ago(31) is critical.
  StatusThresholds limits = {};
};

// Builds the reading that a successful directory read would give, but from text, so no file is
// touched.
StatusReading Reading(const StatusCase& c) {
  auto keys = Healthy();
  for (const auto& [key, value] : c.changes) {
    // A separate "<drop>" marker is needed because an empty value is itself meaningful, as the
    // "updated empty" cases show.
    if (value == "<drop>")
      keys.erase(key);
    else
      keys[key] = value;
  }
  // The unknown leading key and the CRLF line ends make every case also require the parser to skip
  // keys it does not know and to drop the carriage return.
  std::string text = "future.key=whatever\n";
  // std::map iterates in key order, so the lines come out sorted rather than in the order
  // Healthy() lists them.
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  StatusReading reading;
  reading.dir = "/var/lib/drvvzt/a";
  reading.readable = true;
  reading.content = ParseDriverStatus(text);
  reading.mtime = c.mtime;
  return reading;
}

TEST(StatusCheck, EachTroubleGivesItsState) {
  StatusThresholds short_stale;
  // With a 3 s limit, the file written 5 s before kNow is already too old, which the "stale by a
  // shorter limit" case relies on.
  short_stale.stale = 3;
  const StatusCase cases[] = {
      {"healthy", {}, CheckState::kOk},
      {"no updated line", {{"updated", "<drop>"}}, CheckState::kUnknown, "no \"updated\" line"},
      {"updated at the limit", {{"updated", Ago(30)}}, CheckState::kOk},
      {"stale",
       {{"updated", Ago(31)}},
       CheckState::kCritical,
       "not written for 31 s: driver not running or stuck"},
      {"stale by a shorter limit",
       {},
       CheckState::kCritical,
       "not written for 5 s",
       kNow - 5,
       short_stale},
      {"updated empty, fresh file", {{"updated", ""}}, CheckState::kOk},
      {"updated empty, old file",
       {{"updated", ""}},
       CheckState::kCritical,
       "driver not running",
       kNow - 600},
      {"updated empty, no file time",
       {{"updated", ""}},
       CheckState::kUnknown,
       "no time of writing",
       std::nullopt},
      {"process gone", {{"pid", "999"}}, CheckState::kCritical, "no process 999"},
      {"records lost", {{"spool.lost", "2"}}, CheckState::kCritical, "2 records lost"},
      {"records in memory",
       {{"spool.memory", "7"}},
       CheckState::kCritical,
       "7 records held only in memory"},
      {"rescue files", {{"spool.rescue_files", "1"}}, CheckState::kWarning, "1 files in rescue/"},
      {"link down briefly", {{"server.link", "down"}, {"server.since", Ago(60)}}, CheckState::kOk},
      {"link down",
       {{"server.link", "down"}, {"server.since", Ago(61)}},
       CheckState::kWarning,
       "server link down for 61 s"},
      {"link down long",
       {{"server.link", "down"}, {"server.since", Ago(301)}},
       CheckState::kCritical,
       "server link down for 5 min"},
      {"link down since an unknown time",
       {{"server.link", "down"}, {"server.since", ""}},
       CheckState::kCritical,
       "down for 2 h"},
      {"denied",
       {{"server.link", "denied"}, {"server.since", Ago(1)}},
       CheckState::kCritical,
       "denied"},
      {"no server link configured",
       {{"server.enabled", "0"}, {"server.link", "down"}, {"server.since", Ago(7000)}},
       CheckState::kOk},
      {"spool file waiting", {{"spool.files", "1"}, {"spool.oldest", Ago(600)}}, CheckState::kOk},
      {"spool file old",
       {{"spool.files", "1"}, {"spool.oldest", Ago(601)}},
       CheckState::kWarning,
       "oldest spool file waiting for 10 min"},
      {"spool file very old",
       {{"spool.files", "1"}, {"spool.oldest", Ago(3601)}},
       CheckState::kCritical,
       "waiting for 1 h"},
      {"station not alive",
       {{"station.alive", "0"}},
       CheckState::kWarning,
       "station silent, last packet 20 s ago"},
      {"station silent",
       {{"station.last_packet", Ago(601)}},
       CheckState::kWarning,
       "last packet 10 min ago"},
      {"station silent long",
       {{"station.last_packet", Ago(3601)}},
       CheckState::kCritical,
       "last packet 1 h ago"},
      {"no packet yet, young driver",
       {{"station.last_packet", ""}, {"started", Ago(100)}},
       CheckState::kOk},
      {"no packet since a long start",
       {{"station.last_packet", ""}},
       CheckState::kCritical,
       "no packet since the start 2 h ago"},
      // A stopped port is left to the operator: never more than a warning.
      {"port stopped",
       {{"station.open", "0"}, {"station.last_packet", Ago(7000)}},
       CheckState::kWarning,
       "station port COM5 not open"},
      {"no port chosen",
       {{"station.open", "0"}, {"station.port", "COM255"}},
       CheckState::kWarning,
       "no station port chosen"},
      {"drvvzt.ini unusable",
       {{"config.error", "open /var/lib/drvvzt/a/drvvzt.ini: Permission denied"}},
       CheckState::kCritical,
       "drvvzt.ini cannot be used: open /var/lib/drvvzt/a/drvvzt.ini: Permission denied"},
      {"drvvzt.ini unusable, port not open as a result",
       {{"config.error", "x"}, {"station.open", "0"}, {"station.port", "COM255"}},
       CheckState::kCritical,
       "drvvzt.ini cannot be used: x"},
      {"critical outranks warning",
       {{"spool.rescue_files", "1"}, {"spool.lost", "1"}},
       CheckState::kCritical,
       "1 records lost"},
  };
  // Only kLivePid is reported alive, which is how the "process gone" case with pid 999 turns
  // critical.
  const ProcessProbe live = [](long pid) { return pid == kLivePid; };
  for (const StatusCase& c : cases) {
    // Failures inside the loop then carry the case name.
    SCOPED_TRACE(c.name);
    const StatusCheck check = EvaluateStatus(Reading(c), c.limits, kNow, live);
    // States are compared through their names so that a failure prints words rather than enum
    // values.
    EXPECT_EQ(CheckStateName(check.state), CheckStateName(c.expected));
    if (c.expected == CheckState::kOk) {
      // The streamed text is evaluated only when the expectation fails, that is when findings is
      // not empty, so findings[0] exists there.
      EXPECT_TRUE(check.findings.empty()) << check.findings[0].text;
    } else {
      // On an empty list the ASSERT ends the whole test before findings[0] is read, which skips
      // the remaining cases.
      ASSERT_FALSE(check.findings.empty());
      EXPECT_NE(check.findings[0].text.find(c.finding), std::string::npos)
          << check.findings[0].text;
    }
  }
}

TEST(StatusCheck, ReadsTheFileOfEachDirectory) {
  TempDir present, empty;
  // Three keys are enough for the file to count as readable.
  present.Write(kStatusFileName, "pid=1\nupdated=2026-12-10T18:00:00+01:00\nspool.lost=3\n");
  const StatusReading found = ReadStatusDirectory(present.path().string());
  ASSERT_TRUE(found.readable) << found.error;
  EXPECT_EQ(found.content.status.pid, 1);
  EXPECT_EQ(found.content.status.spool_lost, 3);
  // The modification time comes from the file system, not from the "updated" line.
  EXPECT_TRUE(found.mtime.has_value());

  const StatusReading missing = ReadStatusDirectory(empty.path().string());
  EXPECT_FALSE(missing.readable);
  // The error reads "open <path>: " followed by the system's message for the failed open.
  EXPECT_EQ(missing.error, "open " + empty.File(kStatusFileName) + ": No such file or directory");
  // An unreadable reading gives kUnknown; this call passes default limits and an empty probe.
  const StatusCheck check = EvaluateStatus(missing, {}, kNow, {});
  EXPECT_EQ(check.state, CheckState::kUnknown);

  // Rewriting the file as 70000 bytes with no key=value line makes the same directory unreadable.
  present.Write(kStatusFileName, std::string(70000, 'x'));
  EXPECT_FALSE(ReadStatusDirectory(present.path().string()).readable);
}

TEST(StatusCheck, ReportOfSeveralDriversShowsTheGravestStateFirst) {
  // Every pid counts as alive, so the process check adds no findings here.
  const ProcessProbe live = [](long) { return true; };
  StatusCheck ok = EvaluateStatus(Reading({"ok", {}, CheckState::kOk}), {}, kNow, live);
  ok.dir = "/srv/a";
  StatusCheck lost = EvaluateStatus(Reading({"lost", {{"spool.lost", "1"}}, CheckState::kCritical}),
                                    {}, kNow, live);
  lost.dir = "/srv/b";
  // Only dir and error are set; this reading stands for a directory whose status file could not be
  // opened.
  StatusReading none;
  none.dir = "/srv/c";
  none.error = "open /srv/c/drvvzt.status: No such file or directory";
  const StatusCheck unknown = EvaluateStatus(none, {}, kNow, live);

  // In the overall state unknown outranks ok, and on the next line critical outranks unknown.
  EXPECT_EQ(OverallState({ok, unknown}), CheckState::kUnknown);
  EXPECT_EQ(OverallState({unknown, lost, ok}), CheckState::kCritical);
  // The report opens with a summary line, followed by one line per driver in the form "<dir>:
  // <STATE> - <first finding>".
  const std::string report = CheckReport({ok, lost, unknown});
  EXPECT_EQ(report.substr(0, report.find('\n')),
            "DRVVZT CRITICAL - 3 drivers: 1 critical, 1 unknown, 1 ok");
  EXPECT_NE(report.find("\n/srv/b: CRITICAL - 1 records lost since start\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\n/srv/c: UNKNOWN - no status file: open /srv/c/drvvzt.status"),
            std::string::npos);

  // One driver: its problems and performance data on the first line.
  const std::string single = CheckReport({lost});
  // rfind(..., 0) == 0 checks that the report starts with this text; status_age is the 5 s since
  // the case's time of writing, and 30 is the default stale limit.
  EXPECT_EQ(
      single.rfind("DRVVZT CRITICAL - /srv/b: 1 records lost since start | status_age=5s;;30 ", 0),
      0u)
      << single;
  EXPECT_NE(single.find("lost_records=1"), std::string::npos);
  // Indented detail lines follow the first line, one per area, such as the spool.
  EXPECT_NE(single.find("\n  spool    0 files waiting, 0 in rescue, 0 in memory, 1 lost\n"),
            std::string::npos)
      << single;
}

// Below 120 s the text stays in seconds; below 1 h it shows whole minutes rounded down, so 3599
// gives "59 min"; up to 172799 s it shows hours with minutes; from two days on it shows days with
// hours, so 180000 = 2 x 86400 + 7200 gives "2 d 2 h". The findings above embed these texts, as in
// "5 min" for a link down 301 s.
TEST(StatusCheck, DurationsReadEasily) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 s"},          {119, "119 s"},      {120, "2 min"},          {3599, "59 min"},
      {3600, "1 h"},       {3660, "1 h 1 min"}, {172799, "47 h 59 min"}, {172800, "2 d"},
      {180000, "2 d 2 h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text);
}

}  // namespace
}  // namespace drvvzt::tools
