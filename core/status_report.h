// drvvzt.status as the running driver keeps it: what goes in (the facts the
// driver's parts give, with the version, the process, the start and the
// link's last change of state) and when it is written: at start-up, at once
// when a state an onlooker cares about changes, and otherwise every 10 s, so
// that the file's age tells whether the driver still runs. The spool counts
// come from the outbox; when files start or stop waiting, standard error
// says so.
//
// Not thread-safe: the owner's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/status_file.h"
#include "outbox/outbox.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ini_snapshot.h"
#include "platform/tick_time.h"

namespace drvvzt {

// How often drvvzt.status is rewritten when nothing changes.
inline constexpr TickSpan kStatusRewrite{10000};

// What the driver's parts say at one moment.
struct StatusFacts {
  std::string config_error;
  std::string station_port;
  std::string station_device;  // "" while the device is away
  bool station_open = false;
  std::optional<std::int64_t> station_last_packet;  // seconds since 1970
  bool station_alive = false;
  std::size_t station_fragments = 0;
  std::int32_t station_tick = 0;
  // The server link: none when SendT8 is off.
  struct Link {
    std::string address;
    std::string state;  // up | down | denied
    bool registered = false;
    std::int32_t tick = 0;
  };
  std::optional<Link> link;
  std::optional<OutboxStatus> spool;
};

class StatusReport {
public:
  StatusReport(FileSystem& fs, std::string dir, WallClockNs wall_clock, TickClock& tick);

  // The start of this run (the "started" key).
  void Started();
  // Seconds since 1970 on the wall clock.
  std::int64_t NowSeconds() const;
  // Writes the file when it is due. A file that cannot be written is reported
  // with its cause (at most once a minute) and tried again at the next call.
  void Update(const StatusFacts& facts);
  // The outbox's counts: a line when files start or stop waiting.
  void NoteSpool(const OutboxStatus& counts);
  bool SpoolWaiting() const { return spool_waiting_; }

  // What Update() would write now.
  DriverStatus Compose(const StatusFacts& facts);

private:
  FileSystem& fs_;
  const std::string dir_;
  const WallClockNs wall_clock_;
  TickClock& tick_;

  std::int64_t started_ = 0;
  DriverStatus last_;
  bool written_ = false;
  std::uint32_t last_write_tick_ = 0;
  bool spool_waiting_ = false;  // as last seen: events wait in spool or rescue files
  std::string link_state_;
  std::int64_t link_since_ = 0;
  FailureReport write_failures_{Severity::kWarning, "drvvzt.status not updated", tick_};
};

}  // namespace drvvzt
