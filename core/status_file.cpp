// The status file; see status_file.h.
#include "core/status_file.h"

#include <charconv>

#include "platform/diagnostics.h"
#include "platform/durable_file.h"

namespace drvvzt {
namespace {

using TextField = std::string DriverStatus::*;
using FlagField = std::optional<bool> DriverStatus::*;
using NumberField = std::optional<long> DriverStatus::*;
using TimeField = std::optional<std::int64_t> DriverStatus::*;

// The keys in the order they are written, each with the field it carries.
// (A count and a time may be the same C++ type, so the kind is said.)
enum class Kind { kText, kFlag, kNumber, kTime };
// Only the member pointer that matches kind is set. ValueText and ReadValue choose which one to
// follow by kind alone.
struct Key {
  std::string_view name;
  Kind kind;
  TextField text = nullptr;
  FlagField flag = nullptr;
  NumberField number = nullptr;
  TimeField time = nullptr;
};
// The helpers fill the aggregate by position, padding with nullptr up to the pointer that their
// kind uses.
constexpr Key Text(std::string_view name, TextField f) { return {name, Kind::kText, f}; }
constexpr Key Flag(std::string_view name, FlagField f) { return {name, Kind::kFlag, nullptr, f}; }
constexpr Key Count(std::string_view name, NumberField f) { return {name, Kind::kNumber, nullptr, nullptr, f}; }
constexpr Key Time(std::string_view name, TimeField f) {
  return {name, Kind::kTime, nullptr, nullptr, nullptr, f};
}
// The writer emits keys in this order, and the reader matches names exactly. Renaming an entry
// therefore leaves older files' values unread.
const Key kKeys[] = {
    Text("version", &DriverStatus::version),
    Count("pid", &DriverStatus::pid),
    Time("started", &DriverStatus::started),
    Time("updated", &DriverStatus::updated),
    Text("config.error", &DriverStatus::config_error),
    Text("station.port", &DriverStatus::station_port),
    Text("station.device", &DriverStatus::station_device),
    Flag("station.open", &DriverStatus::station_open),
    Time("station.last_packet", &DriverStatus::station_last_packet),
    Flag("station.alive", &DriverStatus::station_alive),
    Count("station.fragments", &DriverStatus::station_fragments),
    Count("station.tick", &DriverStatus::station_tick),
    Flag("server.enabled", &DriverStatus::server_enabled),
    Text("server.address", &DriverStatus::server_address),
    Text("server.link", &DriverStatus::server_link),
    Time("server.since", &DriverStatus::server_since),
    Flag("server.registered", &DriverStatus::server_registered),
    Count("server.tick", &DriverStatus::server_tick),
    Count("spool.files", &DriverStatus::spool_files),
    Time("spool.oldest", &DriverStatus::spool_oldest),
    Count("spool.rescue_files", &DriverStatus::spool_rescue_files),
    Count("spool.memory", &DriverStatus::spool_memory),
    Count("spool.lost", &DriverStatus::spool_lost),
    Count("spool.undeletable", &DriverStatus::spool_undeletable),
};

// A value is one line: a line break in it (a path may hold one) would end it
// and start a line of its own.
std::string OneLine(std::string value) {
  // Each break becomes one space, so the length is kept: "a\r\nb" becomes "a  b".
  for (char& c : value) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return value;
}

// An unset optional gives an empty value. This is what lets the reader tell "unknown" from 0 or
// false.
std::string ValueText(const DriverStatus& s, const Key& key) {
  switch (key.kind) {
    case Kind::kText: return OneLine(s.*key.text);
    case Kind::kFlag: return (s.*key.flag) ? (*(s.*key.flag) ? "1" : "0") : "";
    case Kind::kNumber: return (s.*key.number) ? std::to_string(*(s.*key.number)) : "";
    case Kind::kTime: return (s.*key.time) ? IsoLocalTime(static_cast<std::time_t>(*(s.*key.time))) : "";
  }
  return "";
}

std::optional<long> Number(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Whole text or nothing: "12x", "" and a value past long's range all give unset. Trim has
  // already removed the spaces, and from_chars takes no leading '+'.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Anything but exactly "1" or "0", such as "true", reads as unset.
std::optional<bool> FlagValue(std::string_view text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

// A value that fails to parse still overwrites the field with unset. For a key given twice, the
// later line wins either way.
void ReadValue(DriverStatus& s, const Key& key, std::string_view value) {
  switch (key.kind) {
    case Kind::kText: s.*key.text = std::string(value); return;
    case Kind::kFlag: s.*key.flag = FlagValue(value); return;
    case Kind::kNumber: s.*key.number = Number(value); return;
    case Kind::kTime: s.*key.time = ParseIsoTime(value); return;
  }
}

// The value side also loses a trailing '\r', so a file written with CRLF line ends reads the same.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Exactly `digits` decimal digits at text[at]; advances `at`.
bool Digits(std::string_view text, std::size_t& at, std::size_t digits, int& out) {
  // On failure, at and out are left untouched.
  if (at + digits > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Counts years from March, so February ends the year and the leap day needs no special case.
  // Worked: 1970-03-01 gives era 4, yoe 370, doy 0, doe 135139, and 584388 + 135139 − 719468 = 59.
  year -= month <= 2;
  // Floors the division for negative years, so that yoe stays within 0..399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 has 29 days in February, 1900 has 28.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Only the compared fields count. version, pid, the times, the fragment count, the ticks,
// server_enabled, server_address and spool_oldest do not. spool_files counts only as empty or not:
// 3 and 7 files match, 0 and 1 do not.
bool DriverStatus::SameStateAs(const DriverStatus& o) const {
  return config_error == o.config_error && station_port == o.station_port &&
         station_device == o.station_device && station_open == o.station_open &&
         station_alive == o.station_alive && server_link == o.server_link &&
         server_registered == o.server_registered &&
         (spool_files.value_or(0) > 0) == (o.spool_files.value_or(0) > 0) &&
         spool_rescue_files == o.spool_rescue_files && spool_memory == o.spool_memory &&
         spool_lost == o.spool_lost && spool_undeletable == o.spool_undeletable;
}

std::string FormatDriverStatus(const DriverStatus& status) {
  std::string out;
  for (const Key& key : kKeys) {
    out += key.name;
    out += '=';
    out += ValueText(status, key);
    out += '\n';
  }
  return out;
}

// Lines without '=' are skipped. Every named key lands in keys, known or not.
StatusText ParseDriverStatus(std::string_view text) {
  StatusText read;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    // A last line with no newline is still read.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    read.keys.emplace(name);
    for (const Key& key : kKeys) {
      if (name == key.name) ReadValue(read.status, key, value);
    }
  }
  return read;
}

// The grammar is fixed widths: a four-digit year, then two digits each for the other fields. A
// date such as 2023-02-30 fails the day check.
std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, day) || !Expect(text, at, 'T') ||
      !Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute) ||
      !Expect(text, at, ':') || !Digits(text, at, 2, second)) {
    return std::nullopt;
  }
  // second may be 60, a leap second, which then counts as the next minute's :00.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Fraction digits are required after the separator but are dropped. The result is whole seconds.
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  int offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!Digits(text, at, 2, oh)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    // The minutes of the offset may be missing: "+01" counts as one hour.
    if (at < text.size() && !Digits(text, at, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;  // a local time without its offset is ambiguous
  }
  if (at != text.size()) return std::nullopt;
  // Worked: "1970-01-02T00:00:00+01:00" gives day 1, so 86400 − 3600 = 82800.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

SysError WriteDriverStatus(FileSystem& fs, const std::string& dir, const DriverStatus& status) {
  // The whole text is formatted before the call, so the replacement holds one complete snapshot.
  return ReplaceFileAtomically(fs, WorkFilePath(dir, kStatusFileName), FormatDriverStatus(status));
}

}  // namespace drvvzt
