// The status file; see status_file.h.
#include "core/status_file.h"

#include <cctype>

#include "platform/diagnostics.h"
#include "platform/durable_file.h"

namespace drvvzt {
namespace {

std::string Time(const std::optional<std::time_t>& t) { return t ? IsoLocalTime(*t) : ""; }
std::string Flag(bool on) { return on ? "1" : "0"; }

// A value is one line: a line break in it (a path may hold one) would end it
// and start a line of its own.
std::string OneLine(std::string value) {
  for (char& c : value) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return value;
}

}  // namespace

bool DriverStatus::SameStateAs(const DriverStatus& o) const {
  return config_error == o.config_error && station_port == o.station_port &&
         station_device == o.station_device && station_open == o.station_open &&
         station_alive == o.station_alive && server_link == o.server_link &&
         server_registered == o.server_registered && (spool_files > 0) == (o.spool_files > 0) &&
         spool_rescue_files == o.spool_rescue_files && spool_memory == o.spool_memory &&
         spool_lost == o.spool_lost && spool_undeletable == o.spool_undeletable;
}

std::string FormatDriverStatus(const DriverStatus& s) {
  std::string out;
  auto line = [&out](const char* key, const std::string& value) {
    out += key;
    out += '=';
    out += OneLine(value);
    out += '\n';
  };
  line("version", s.version);
  line("pid", std::to_string(s.pid));
  line("started", IsoLocalTime(s.started));
  line("updated", IsoLocalTime(s.updated));
  line("config.error", s.config_error);
  line("station.port", s.station_port);
  line("station.device", s.station_device);
  line("station.open", Flag(s.station_open));
  line("station.last_packet", Time(s.station_last_packet));
  line("station.alive", Flag(s.station_alive));
  line("station.fragments", std::to_string(s.station_fragments));
  line("server.enabled", Flag(s.server_enabled));
  line("server.address", s.server_address);
  line("server.link", s.server_link);
  line("server.since", Time(s.server_since));
  line("server.registered", Flag(s.server_registered));
  line("spool.files", std::to_string(s.spool_files));
  line("spool.oldest", Time(s.spool_oldest));
  line("spool.rescue_files", std::to_string(s.spool_rescue_files));
  line("spool.memory", std::to_string(s.spool_memory));
  line("spool.lost", std::to_string(s.spool_lost));
  line("spool.undeletable", std::to_string(s.spool_undeletable));
  return out;
}

bool WriteDriverStatus(const std::string& dir, const DriverStatus& status) {
  const std::string path = dir.empty() ? kStatusFileName : dir + "/" + kStatusFileName;
  return ReplaceFileAtomically(path, FormatDriverStatus(status));
}

}  // namespace drvvzt
