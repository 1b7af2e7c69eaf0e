// The status file "drvvzt.status": how the driver is, for anybody outside the
// window (drvvzt-status, a monitoring system, an administrator with cat). Its
// one writer and its one reader are here, so the two cannot drift apart.
//
// UTF-8 text, one key=value per line, times in ISO 8601 local time with their
// offset, an empty value for "not known" or "never". Keys:
//   version, pid, started, updated
//   config.error (why drvvzt.ini cannot be used; empty while it can)
//   station.port, station.device, station.open, station.last_packet,
//   station.alive, station.fragments, station.tick
//   server.enabled, server.address, server.link (up|down|denied),
//   server.since, server.registered, server.tick
//   spool.files, spool.oldest, spool.rescue_files, spool.memory, spool.lost,
//   spool.undeletable
// Flags are "1" or "0". The reader skips keys it does not know, so a newer
// driver can add some; a value that is empty or does not parse stays unset.
// The file is replaced atomically, so a reader never sees half of it.
//
// Plain values and free functions: thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/sys_error.h"
#include "platform/work_files.h"

namespace drvvzt {

// Every key of the file; unset is written as an empty value and read back
// unset.
struct DriverStatus {
  std::string version;
  std::optional<long> pid;
  std::optional<std::int64_t> started;  // seconds since 1970
  std::optional<std::int64_t> updated;  // when the driver wrote this

  // The cause (call, path, system error, or the size over the limit) while
  // drvvzt.ini is there but cannot be used; empty while it can, or is missing.
  std::string config_error;

  std::string station_port;  // "COM5"; "COM255": none chosen
  std::string station_device;
  std::optional<bool> station_open;
  std::optional<std::int64_t> station_last_packet;
  std::optional<bool> station_alive;
  std::optional<long> station_fragments;
  // The indicators' animation steps (0..16) as of the writing, for a window
  // that views the driver from outside; a step alone does not rewrite the file.
  std::optional<long> station_tick;

  std::optional<bool> server_enabled;
  std::string server_address;  // "host:port"
  std::string server_link;     // up | down | denied
  std::optional<std::int64_t> server_since;
  std::optional<bool> server_registered;
  std::optional<long> server_tick;

  std::optional<long> spool_files;
  std::optional<std::int64_t> spool_oldest;
  std::optional<long> spool_rescue_files;
  std::optional<long> spool_memory;
  std::optional<long> spool_lost;
  std::optional<long> spool_undeletable;  // delivered files whose removal failed

  bool operator==(const DriverStatus&) const = default;
  // Everything but `updated`, the exact spool count and the indicator steps:
  // a change here is worth a rewrite at once.
  bool SameStateAs(const DriverStatus& other) const;
};

std::string FormatDriverStatus(const DriverStatus& status);

// A status file's text read back.
struct StatusText {
  DriverStatus status;
  std::set<std::string, std::less<>> keys;  // the keys the text has, known or not
};
StatusText ParseDriverStatus(std::string_view text);

// How old a status may be while its driver counts as running: three
// rewrites missed (the driver writes the file at least every 10 s).
inline constexpr std::int64_t kStatusStaleSeconds = 30;

// Seconds since the epoch of an ISO 8601 date-time with a numeric offset or
// "Z" ("2026-12-10T17:43:38+01:00", fractions of a second allowed); nothing
// for anything else, an empty text included.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

// Replaces dir/drvvzt.status atomically; the failed call otherwise.
[[nodiscard]] SysError WriteDriverStatus(FileSystem& fs, const std::string& dir, const DriverStatus& status);

}  // namespace drvvzt
