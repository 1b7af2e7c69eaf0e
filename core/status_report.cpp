// drvvzt.status of the running driver; see status_report.h.
#include "core/status_report.h"

#include <utility>

#include "platform/process.h"
#include "platform/tick_time.h"
#include "platform/version.h"

namespace drvvzt {

// The file system and the tick clock are kept by reference and must outlive the report;
// `write_failures_` is built from `tick_`, which is declared before it.
StatusReport::StatusReport(FileSystem& fs, std::string dir, WallClockNs wall_clock, TickClock& tick)
    : fs_(fs), dir_(std::move(dir)), wall_clock_(std::move(wall_clock)), tick_(tick) {}

// Until this runs, `started_` stays 0, and any status composed before then carries 0 as its start.
void StatusReport::Started() { started_ = NowSeconds(); }

// Integer division drops the part below a second: 2'500'000'000 ns gives 2 s.
std::int64_t StatusReport::NowSeconds() const { return wall_clock_() / 1'000'000'000; }

void StatusReport::Update(const StatusFacts& facts) {
  // The tick is read before composing, so a successful write records the moment the decision was
  // made.
  const std::uint32_t now_tick = tick_.NowTick();
  const DriverStatus status = Compose(facts);
  // A rewrite is due on the first write, on a change of state, or once a full rewrite period has
  // passed since the last success: written at tick 5000 and now at 15000, the span is 10000, so
  // the file is rewritten.
  const bool due = !written_ || !status.SameStateAs(last_) || Since(now_tick, last_write_tick_) >= kStatusRewrite;
  if (!due) return;
  // On failure, `written_`, `last_` and `last_write_tick_` keep their values, so the same
  // condition holds and the next call tries again.
  if (const SysError error = WriteDriverStatus(fs_, dir_, status); !error.ok()) {
    // The file is for onlookers; the driver goes on without it.
    write_failures_.Failed(error.Text());
    return;
  }
  written_ = true;
  // `last_` holds what the file now says, so later changes of state are judged against the file's
  // contents.
  last_ = status;
  last_write_tick_ = now_tick;
}

// The outbox counts the spool (a quick count every 2 s, every file every
// 10 s); what an administrator hears is when files start or stop waiting.
void StatusReport::NoteSpool(const OutboxStatus& counts) {
  const bool had_files = spool_waiting_;
  spool_waiting_ = counts.spool_files + counts.rescue_files > 0;
  // Only a change between empty and non-empty is reported; because `spool_waiting_` starts false,
  // a first count of zero says nothing.
  if (spool_waiting_ && !had_files) Report(Severity::kWarning, "events are waiting in spool files");
  if (!spool_waiting_ && had_files) Report(Severity::kInfo, "spool emptied: every spooled event was delivered");
}

// Not const: composing also records when the link last changed state, so a call here moves
// `server_since` just as `Update()` would.
DriverStatus StatusReport::Compose(const StatusFacts& facts) {
  const std::int64_t now = NowSeconds();
  DriverStatus status;
  status.version = std::string(VersionText());
  status.pid = CurrentProcessId();
  status.started = started_;
  status.updated = now;
  status.config_error = facts.config_error;
  status.station_port = facts.station_port;
  status.station_device = facts.station_device;
  status.station_open = facts.station_open;
  status.station_last_packet = facts.station_last_packet;
  status.station_alive = facts.station_alive;
  status.station_fragments = static_cast<long>(facts.station_fragments);
  status.station_tick = facts.station_tick;
  status.server_enabled = facts.link.has_value();
  // Without a link, the status says "down" and not registered, and the other server fields keep
  // their defaults.
  status.server_link = "down";
  status.server_registered = false;
  if (facts.link) {
    // `link_state_` starts empty, so the first state seen counts as a change: "up" first seen at
    // 100 s gives a since of 100, which holds until the state differs.
    if (facts.link->state != link_state_) {
      link_state_ = facts.link->state;
      link_since_ = now;
    }
    status.server_address = facts.link->address;
    status.server_link = facts.link->state;
    status.server_since = link_since_;
    status.server_registered = facts.link->registered;
    status.server_tick = facts.link->tick;
  }
  if (facts.spool) {
    // One look at the outbox: the counts and the oldest times agree.
    const OutboxStatus& counts = *facts.spool;
    status.spool_files = static_cast<long>(counts.spool_files);
    status.spool_oldest = counts.spool_oldest_s;
    // The earlier of the two oldest times, either of which may be absent: a spool at 500 and a
    // rescue at 300 give 300.
    if (counts.rescue_oldest_s && (!status.spool_oldest || *counts.rescue_oldest_s < *status.spool_oldest)) {
      status.spool_oldest = counts.rescue_oldest_s;
    }
    status.spool_rescue_files = static_cast<long>(counts.rescue_files);
    status.spool_memory = static_cast<long>(counts.memory);
    status.spool_lost = static_cast<long>(counts.lost);
    status.spool_undeletable = static_cast<long>(counts.undeletable);
  } else {
    // With no outbox counts, every count is 0 and `spool_oldest` stays at its default.
    status.spool_files = status.spool_rescue_files = status.spool_memory = status.spool_lost =
        status.spool_undeletable = 0;
  }
  return status;
}

}  // namespace drvvzt
