// Reading the driver's status file and judging it; see driver_status.h.
#include "tools/lib/driver_status.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "platform/file_state.h"

namespace drvvzt::tools {
namespace {

// A status file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxStatusBytes = 64 * 1024;

// The finding is recorded and the check's state is raised through Worse, so check.state stays the
// gravest state added so far, starting from kOk.
void Add(StatusCheck& check, CheckState state, std::string text) {
  check.findings.push_back({state, std::move(text)});
  check.state = Worse(check.state, state);
}

// A limit is passed when the age is above it, so a limit of 0 flags any age.
CheckState ByAge(std::int64_t age, std::int64_t warning, std::int64_t critical) {
  // The critical limit is tested first, so an age past both limits reports critical. With the
  // default spool limits of 600 and 3600: age 600 gives kOk, 601 gives kWarning and 3601 gives
  // kCritical.
  if (age > critical) return CheckState::kCritical;
  if (age > warning) return CheckState::kWarning;
  return CheckState::kOk;
}

std::int64_t AgeAt(std::int64_t now, std::int64_t then) {
  // A time later than now is clamped to an age of 0 instead of a negative duration.
  return std::max<std::int64_t>(0, now - then);
}

// A count absent from the file shows as "?" in the summary, not as 0.
std::string CountText(const std::optional<long>& n) { return n ? std::to_string(*n) : "?"; }

// A driver that cannot use its drvvzt.ini runs on what it read before, or on
// the defaults (no port, a server at 127.0.0.1): it may be receiving nothing.
void CheckConfig(const DriverStatus& s, StatusCheck& check) {
  // An empty config_error means the driver could use its configuration, so nothing is added.
  if (s.config_error.empty()) return;
  Add(check, CheckState::kCritical, "drvvzt.ini cannot be used: " + s.config_error);
}

void CheckSpool(const DriverStatus& s, const StatusThresholds& limits, std::int64_t now,
                StatusCheck& check) {
  // value_or(0) treats an absent count as zero, so only a present positive count is reported, and
  // *s.spool_lost is read only when it has a value.
  if (s.spool_lost.value_or(0) > 0) {
    Add(check, CheckState::kCritical, std::to_string(*s.spool_lost) + " records lost since start");
  }
  if (s.spool_memory.value_or(0) > 0) {
    Add(check, CheckState::kCritical,
        std::to_string(*s.spool_memory) + " records held only in memory: no directory takes them");
  }
  if (s.spool_undeletable.value_or(0) > 0) {
    Add(check, CheckState::kWarning,
        std::to_string(*s.spool_undeletable) +
            " delivered spool files cannot be removed: they are sent once more after a restart");
  }
  if (s.spool_rescue_files.value_or(0) > 0) {
    Add(check, CheckState::kWarning,
        std::to_string(*s.spool_rescue_files) +
            " files in rescue/: the spool directory refuses them");
  }
  // The oldest spool file is judged by age only when its time is known; an OK age adds no finding.
  if (s.spool_oldest) {
    const std::int64_t age = AgeAt(now, *s.spool_oldest);
    const CheckState state = ByAge(age, limits.spool_age_warning, limits.spool_age_critical);
    if (state != CheckState::kOk) {
      Add(check, state, "oldest spool file waiting for " + DurationText(age));
    }
  }
}

// How long the link has been down; from the start when the change is not known.
std::optional<std::int64_t> LinkDownFor(const DriverStatus& s, std::int64_t now) {
  if (s.server_since) return AgeAt(now, *s.server_since);
  if (s.started) return AgeAt(now, *s.started);
  return std::nullopt;
}

void CheckServer(const DriverStatus& s, const StatusThresholds& limits, std::int64_t now,
                 StatusCheck& check) {
  // An absent server_enabled counts as enabled; only an explicit false skips the server check.
  if (!s.server_enabled.value_or(true)) return;
  // "denied" is critical however long it has lasted. Any link state other than "denied" and "down"
  // adds nothing.
  if (s.server_link == "denied") {
    Add(check, CheckState::kCritical, "the server denied the driver (" + s.server_address + ")");
    return;
  }
  if (s.server_link != "down") return;
  const auto down = LinkDownFor(s, now);
  // When neither the change time nor the start time is known, the link is a plain warning with no
  // duration in its text.
  const CheckState state = down ? ByAge(*down, limits.link_down_warning, limits.link_down_critical)
                                : CheckState::kWarning;
  if (state != CheckState::kOk) {
    Add(check, state,
        "server link down" + (down ? " for " + DurationText(*down) : std::string()) + " (" +
            s.server_address + ")");
  }
}

void CheckStation(const DriverStatus& s, const StatusThresholds& limits, std::int64_t now,
                  StatusCheck& check) {
  // The optional is compared with false, which holds only when the value is present and false; an
  // unknown open state goes on to the silence check.
  if (s.station_open == false) {
    // The operator may have stopped the port on purpose, or not chosen one yet.
    const std::string port = s.station_port.empty() || s.station_port == "COM255"
                                 ? "no station port chosen"
                                 : "station port " + s.station_port + " not open";
    Add(check, CheckState::kWarning, port + " (stopped by the operator?)");
    return;
  }
  // Silence counts from the last packet, or from the start when no packet has come yet. With the
  // default limits, a start 700 s ago and no packet give a warning: "station silent, no packet
  // since the start 11 min ago".
  const auto since = s.station_last_packet ? s.station_last_packet : s.started;
  // An explicit "not alive" is at least a warning even with a recent packet; Worse then lets a
  // long silence raise it to critical.
  CheckState state = s.station_alive == false ? CheckState::kWarning : CheckState::kOk;
  if (since) {
    const std::int64_t silent = AgeAt(now, *since);
    state = Worse(state, ByAge(silent, limits.silence_warning, limits.silence_critical));
  }
  if (state == CheckState::kOk) return;
  std::string text = "station silent";
  if (s.station_last_packet) {
    text += ", last packet " + DurationText(AgeAt(now, *s.station_last_packet)) + " ago";
  } else if (s.started) {
    text += ", no packet since the start " + DurationText(AgeAt(now, *s.started)) + " ago";
  } else {
    text += ", no packet since the start";
  }
  Add(check, state, text);
}

std::string TimeAndAge(const std::optional<std::int64_t>& t, std::int64_t now) {
  if (!t) return "never";
  return DurationText(AgeAt(now, *t)) + " ago";
}

void Summarize(const DriverStatus& s, std::int64_t now, StatusCheck& check) {
  // Each line has a padded label, so the fields line up under the report. The summary always holds
  // driver, station, server and spool, and a config line follows only when there is an error.
  std::ostringstream driver, station, server, spool;
  driver << "driver   pid " << (s.pid ? std::to_string(*s.pid) : "?") << ", version "
         << (s.version.empty() ? "?" : s.version) << ", started " << TimeAndAge(s.started, now)
         << ", status written " << TimeAndAge(s.updated, now);
  station << "station  " << (s.station_port.empty() ? "?" : s.station_port);
  if (!s.station_device.empty()) station << " (" << s.station_device << ")";
  // A station_open that is unknown prints as "not open", and an unknown alive flag prints as "not
  // alive".
  station << (s.station_open == true ? " open" : " not open") << ", last packet "
          << TimeAndAge(s.station_last_packet, now)
          << (s.station_alive == true ? ", alive" : ", not alive") << ", "
          << CountText(s.station_fragments) << " fragments";
  if (!s.server_enabled.value_or(true)) {
    server << "server   no server link (SendT8=0)";
  } else {
    server << "server   " << (s.server_address.empty() ? "?" : s.server_address) << " "
           << (s.server_link.empty() ? "?" : s.server_link);
    if (s.server_since) server << " for " << DurationText(AgeAt(now, *s.server_since));
    server << (s.server_registered == true ? ", registered" : ", not registered");
  }
  spool << "spool    " << CountText(s.spool_files) << " files waiting";
  if (s.spool_oldest) spool << " (oldest " << TimeAndAge(s.spool_oldest, now) << ")";
  spool << ", " << CountText(s.spool_rescue_files) << " in rescue, " << CountText(s.spool_memory)
        << " in memory, " << CountText(s.spool_lost) << " lost";
  if (s.spool_undeletable.value_or(0) > 0) spool << ", " << *s.spool_undeletable << " delivered but not removable";
  check.summary = {driver.str(), station.str(), server.str(), spool.str()};
  if (!s.config_error.empty()) check.summary.push_back("config   " + s.config_error);
}

void Perfdata(const DriverStatus& s, const StatusThresholds& limits, std::int64_t now,
              std::int64_t age, StatusCheck& check) {
  std::ostringstream out;
  // Labels follow the plugin form label=value[unit];warn;crit. status_age has an empty warning
  // field and the stale limit as its critical value.
  out << "status_age=" << age << "s;;" << limits.stale;
  out << " spool_files=" << s.spool_files.value_or(0);
  // Absent values are written as 0, so every label always has a number.
  out << " spool_oldest_age=" << (s.spool_oldest ? AgeAt(now, *s.spool_oldest) : 0) << "s;"
      << limits.spool_age_warning << ';' << limits.spool_age_critical;
  out << " rescue_files=" << s.spool_rescue_files.value_or(0);
  out << " memory_records=" << s.spool_memory.value_or(0);
  out << " lost_records=" << s.spool_lost.value_or(0);
  out << " undeletable_files=" << s.spool_undeletable.value_or(0);
  // For the performance data the link counts as down whenever it is enabled and its state is not
  // exactly "up", so "denied" and an unknown state also report a duration.
  const bool down = s.server_enabled.value_or(true) && s.server_link != "up";
  out << " link_down=" << (down ? LinkDownFor(s, now).value_or(0) : 0) << "s;"
      << limits.link_down_warning << ';' << limits.link_down_critical;
  const auto since = s.station_last_packet ? s.station_last_packet : s.started;
  out << " station_silence=" << (since ? AgeAt(now, *since) : 0) << "s;" << limits.silence_warning
      << ';' << limits.silence_critical;
  // The unit 'c' marks fragments as a continuous counter.
  out << " fragments=" << s.station_fragments.value_or(0) << 'c';
  check.perfdata = out.str();
}

std::string Problems(const StatusCheck& check) {
  // With no findings the first report line says "all well"; otherwise the texts are joined with ";
  // " in their sorted order, worst first.
  if (check.findings.empty()) return "all well";
  std::string text;
  for (const Finding& f : check.findings) {
    if (!text.empty()) text += "; ";
    text += f.text;
  }
  return text;
}

}  // namespace

StatusReading ReadStatusDirectory(const std::string& dir) {
  StatusReading reading;
  reading.dir = dir;
  // An empty directory stands for the current one.
  const std::string path = WorkFilePath(dir.empty() ? std::string(".") : dir, kStatusFileName);
  // Read and closed at once, and opened with every sharing mode: the driver
  // replaces the file every few seconds, which Windows would refuse while a
  // reader held it open without letting it be deleted.
  ReadOnlyFile file;
  if (const SysError error = file.Open(path); !error.ok()) {
    reading.error = error.Text();
    return reading;
  }
  // The buffer is one byte larger than the limit so an oversized file can be told apart: a file of
  // 65536 bytes fits, while one of 65537 fills the buffer and is rejected after the loop.
  std::string text(kMaxStatusBytes + 1, '\0');
  std::size_t length = 0;
  // Read may return less than it was asked for, so reading goes on until it returns 0 at the end
  // of the file or the buffer is full.
  while (length < text.size()) {
    std::size_t got = 0;
    const auto into = std::span(reinterpret_cast<std::uint8_t*>(text.data()) + length, text.size() - length);
    if (const SysError error = file.Read(into, got); !error.ok()) {
      reading.error = error.Text();
      return reading;
    }
    if (got == 0) break;
    length += got;
  }
  text.resize(length);
  if (text.size() > kMaxStatusBytes) {
    reading.error = "read " + path + ": more than " + std::to_string(kMaxStatusBytes) +
                    " bytes, not a status file";
    return reading;
  }
  FileState state;
  // The modification time is only a fallback for an empty "updated" value; if it cannot be read,
  // mtime stays empty. Nanoseconds are truncated to whole seconds.
  if (file.State(state).ok()) reading.mtime = state.modified_ns / 1'000'000'000;
  reading.readable = true;
  reading.content = ParseDriverStatus(text);
  return reading;
}

std::string_view CheckStateName(CheckState state) {
  switch (state) {
    case CheckState::kOk: return "OK";
    case CheckState::kWarning: return "WARNING";
    case CheckState::kCritical: return "CRITICAL";
    case CheckState::kUnknown: return "UNKNOWN";
  }
  // Reached only for a value that is none of the enumerators.
  return "UNKNOWN";
}

// These ranks differ from the enumerator values (kUnknown is 3, kCritical is 2), so comparisons of
// gravity go through Severity, not through the raw values.
int Severity(CheckState state) {
  switch (state) {
    case CheckState::kOk: return 0;
    case CheckState::kWarning: return 1;
    case CheckState::kUnknown: return 2;
    case CheckState::kCritical: return 3;
  }
  return 2;
}

// When the two are equally grave, a is returned.
CheckState Worse(CheckState a, CheckState b) { return Severity(a) >= Severity(b) ? a : b; }

StatusCheck EvaluateStatus(const StatusReading& reading, const StatusThresholds& limits,
                           std::int64_t now, const ProcessProbe& process_exists) {
  StatusCheck check;
  check.dir = reading.dir;
  if (!reading.readable) {
    Add(check, CheckState::kUnknown, "no status file: " + reading.error);
    return check;
  }
  const DriverStatus& s = reading.content.status;
  // The check is for the key itself: an "updated" line with an empty value passes here and falls
  // back to the file time below.
  if (!reading.content.keys.contains("updated")) {
    Add(check, CheckState::kUnknown, std::string(kStatusFileName) + " has no \"updated\" line");
    return check;
  }
  const std::optional<std::int64_t> written = s.updated ? s.updated : reading.mtime;
  if (!written) {
    Add(check, CheckState::kUnknown, "no time of writing: \"updated\" is empty and no file time");
    return check;
  }
  const std::int64_t age = AgeAt(now, *written);
  // The summary and performance data are built before the liveness tests, so a dead or stale
  // driver still shows its last values in the report.
  Summarize(s, now, check);
  Perfdata(s, limits, now, age, check);
  // A driver that is gone or stuck left values that no longer mean anything.
  if (s.pid && process_exists && !process_exists(*s.pid)) {
    Add(check, CheckState::kCritical, "driver not running: no process " + std::to_string(*s.pid));
    return check;
  }
  // With the default stale limit of 30, a status written 31 s ago is critical and the detailed
  // checks are skipped.
  if (age > limits.stale) {
    Add(check, CheckState::kCritical,
        "status not written for " + DurationText(age) + ": driver not running or stuck");
    return check;
  }
  CheckConfig(s, check);
  CheckSpool(s, limits, now, check);
  CheckServer(s, limits, now, check);
  CheckStation(s, limits, now, check);
  // stable_sort orders the findings by descending severity while keeping the config, spool,
  // server, station order among findings of the same state.
  std::stable_sort(
      check.findings.begin(), check.findings.end(),
      [](const Finding& a, const Finding& b) { return Severity(a.state) > Severity(b.state); });
  return check;
}

std::string DurationText(std::int64_t seconds) {
  // Below 120 seconds the value stays in seconds, so 90 does not become "1 min". For 7500 s: 125
  // minutes, 2 hours with 5 left over, giving "2 h 5 min". For 200000 s: 3333 minutes, 55 hours,
  // which is 48 or more, giving "2 d 7 h".
  if (seconds < 120) return std::to_string(seconds) + " s";
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::int64_t hours = minutes / 60;
  if (hours < 48) {
    const std::int64_t rest = minutes % 60;
    return std::to_string(hours) + " h" + (rest ? " " + std::to_string(rest) + " min" : "");
  }
  const std::int64_t rest = hours % 24;
  return std::to_string(hours / 24) + " d" + (rest ? " " + std::to_string(rest) + " h" : "");
}

CheckState OverallState(const std::vector<StatusCheck>& checks) {
  // An empty list of checks gives kOk.
  CheckState state = CheckState::kOk;
  for (const StatusCheck& c : checks) state = Worse(state, c.state);
  return state;
}

std::string CheckReport(const std::vector<StatusCheck>& checks) {
  std::ostringstream out;
  out << "DRVVZT " << CheckStateName(OverallState(checks)) << " - ";
  if (checks.size() == 1) {
    out << checks[0].dir << ": " << Problems(checks[0]);
    if (!checks[0].perfdata.empty()) out << " | " << checks[0].perfdata;
  } else {
    int counts[4] = {};
    // counts is indexed by the enumerator values, which the enum declares explicitly as 0 to 3.
    for (const StatusCheck& c : checks) ++counts[static_cast<int>(c.state)];
    out << checks.size() << " drivers:";
    const char* separator = " ";
    for (CheckState state : {CheckState::kCritical, CheckState::kWarning, CheckState::kUnknown,
                             CheckState::kOk}) {
      if (counts[static_cast<int>(state)] == 0) continue;
      std::string name(CheckStateName(state));
      // c | 0x20 lowercases ASCII capitals, and the state names hold only capitals, so a line
      // reads, for example, "3 drivers: 1 critical, 2 ok".
      std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(c | 0x20); });
      out << separator << counts[static_cast<int>(state)] << ' ' << name;
      separator = ", ";
    }
  }
  out << '\n';
  for (const StatusCheck& c : checks) {
    // A per-directory heading line is written only when there are several checks; a single check
    // has its problems on the first line already.
    if (checks.size() > 1) {
      out << c.dir << ": " << CheckStateName(c.state) << " - " << Problems(c) << '\n';
    }
    for (const std::string& line : c.summary) out << "  " << line << '\n';
  }
  return out.str();
}

}  // namespace drvvzt::tools
