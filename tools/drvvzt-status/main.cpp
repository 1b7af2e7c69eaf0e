// drvvzt-status: a monitoring check of one or more drivers, made from the
// status file each keeps in its working directory. Prints a plugin-style report
// and exits 0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN, the worst state of all the
// directories given.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "tools/lib/command_line.h"
#include "tools/lib/driver_status.h"

namespace {

using namespace drvvzt::tools;

// The name handed to PrintVersion, BadValue and UsageError for their messages.
constexpr char kProgram[] = "drvvzt-status";

// Printed by --help; its exit numbers are the values OverallState must produce, since main returns
// that state directly.
constexpr char kUsage[] =
    "usage: drvvzt-status [OPTIONS] [DIR...]\n"
    "Checks the drivers whose working directories are given (default: the current\n"
    "directory) by the status file drvvzt.status each driver keeps there, prints a\n"
    "summary per directory and exits with the gravest state found\n"
    "(OK < WARNING < UNKNOWN < CRITICAL):\n"
    "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. A usage error exits 2, as in every\n"
    "drvvzt tool, so a mistyped check shows up as CRITICAL rather than passing.\n"
    "The first line is \"DRVVZT <STATE> - ...\", with performance data after \"|\"\n"
    "when one directory is checked.\n"
    "\n"
    "  UNKNOWN   no status file, unreadable, or without an \"updated\" line\n"
    "  CRITICAL  the status is older than --stale (\"updated\", else the file's\n"
    "            time), or the recorded pid is no process: driver not running or\n"
    "            stuck; drvvzt.ini cannot be used (config.error set); records\n"
    "            lost or held only in memory; server denied the driver; link\n"
    "            down, oldest spool file, or station silent longer than the\n"
    "            critical limit\n"
    "  WARNING   files in rescue/; link down, oldest spool file, or station silent\n"
    "            longer than the warning limit; station.alive=0; the station port\n"
    "            not open (it may have been stopped on purpose, so never CRITICAL)\n"
    "A station that sent nothing yet is silent since the driver's start.\n"
    "\n"
    "limits in seconds (default):\n"
    "  --stale S                 status older than this: CRITICAL (30)\n"
    "  --link-down-warning S     server link down this long: WARNING (60)\n"
    "  --link-down-critical S    server link down this long: CRITICAL (300)\n"
    "  --spool-age-warning S     oldest spool file this old: WARNING (600)\n"
    "  --spool-age-critical S    oldest spool file this old: CRITICAL (3600)\n"
    "  --silence-warning S       no station packet this long: WARNING (600)\n"
    "  --silence-critical S      no station packet this long: CRITICAL (3600)\n"
    "  --help                    this text\n"
    "  --version                 the program's version\n"
    "\n"
    "example: drvvzt-status /var/lib/drvvzt/*\n";

}  // namespace

int main(int argc, char** argv) {
  // Identifiers shared by kOptions and the switch below.
  enum { kHelp, kVersion, kStale, kLinkWarn, kLinkCrit, kSpoolWarn, kSpoolCrit, kSilenceWarn, kSilenceCrit };
  static const drvvzt::KnownOption kOptions[] = {
      {kStale, "stale", 0, true},
      {kLinkWarn, "link-down-warning", 0, true},
      {kLinkCrit, "link-down-critical", 0, true},
      {kSpoolWarn, "spool-age-warning", 0, true},
      {kSpoolCrit, "spool-age-critical", 0, true},
      {kSilenceWarn, "silence-warning", 0, true},
      {kSilenceCrit, "silence-critical", 0, true},
      {kHelp, "help", 'h', false},
      {kVersion, "version", 0, false},
  };
  // Starts from StatusThresholds' own defaults; each given option overwrites one field and the
  // rest are kept.
  StatusThresholds limits;
  const drvvzt::CommandLineWords words = drvvzt::ReadCommandLine(argc, argv, kOptions);
  for (const drvvzt::GivenOption& option : words.options) {
    // Every case that does not return sets limit, since --help and --version leave main inside the
    // switch.
    std::int64_t* limit = nullptr;
    switch (option.id) {
      case kHelp: std::fputs(kUsage, stdout); return 0;
      case kVersion: return PrintVersion(kProgram);
      case kStale: limit = &limits.stale; break;
      case kLinkWarn: limit = &limits.link_down_warning; break;
      case kLinkCrit: limit = &limits.link_down_critical; break;
      case kSpoolWarn: limit = &limits.spool_age_warning; break;
      case kSpoolCrit: limit = &limits.spool_age_critical; break;
      case kSilenceWarn: limit = &limits.silence_warning; break;
      case kSilenceCrit: limit = &limits.silence_critical; break;
    }
    long long seconds = 0;
    // The upper bound is 100 × 365 × 86400 = 3,153,600,000 seconds, beyond a 32-bit int, hence the
    // long long; a value ParseLong refuses exits through BadValue at once.
    if (!ParseLong(option.value.c_str(), 0, 100LL * 365 * 86400, seconds)) {
      return BadValue(kProgram, option.spelled.c_str(), option.value.c_str());
    }
    *limit = seconds;
  }
  // Options are applied before the parser's problem is checked, so --help or --version in
  // words.options prints its text even when another word was wrong.
  if (!words.problem.empty()) return UsageError(kProgram, words.problem);
  std::vector<std::string> dirs = words.operands;
  // No directories given: the current directory is checked.
  if (dirs.empty()) dirs.push_back(".");

  // Read once, so every directory is judged against the same instant.
  const std::int64_t now = std::time(nullptr);
  std::vector<StatusCheck> checks;
  for (const std::string& dir : dirs) {
    // ProcessExists is passed in for EvaluateStatus to test the recorded pid with.
    checks.push_back(EvaluateStatus(ReadStatusDirectory(dir), limits, now, drvvzt::ProcessExists));
  }
  // One report covers all directories; the exit status is the overall state cast to int.
  std::fputs(CheckReport(checks).c_str(), stdout);
  return static_cast<int>(OverallState(checks));
}
