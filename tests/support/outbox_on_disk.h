// An outbox on a disk in memory, for the tests of what sits around it (the
// server link, the driver): events go in by object number, and what the
// station was told and what is on disk come back by object number.
//
// Thread-safe as far as the outbox is; the record of what the station was
// told has a lock of its own (a disk worker may tell it).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outbox/outbox.h"
#include "platform/clock.h"
#include "station/station_event.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"

namespace drvvzt::testing {

// A record whose object number tells the events apart.
StationEventBytes EventRecord(std::int32_t object);
// The object number of a record or a message body carrying one; -1 otherwise.
std::int32_t ObjectOf(std::span<const std::uint8_t> record);

class OutboxOnDisk {
public:
  static constexpr char kSpool[] = "/work/spool/";
  static constexpr char kRescue[] = "/work/rescue/";

  explicit OutboxOnDisk(TickClock& tick, OutboxSettings settings = Settings());
  static OutboxSettings Settings();

  Outbox& outbox() { return outbox_; }
  CrashFileSystem& disk() { return disk_; }

  // The station hands over an event.
  void Accept(std::int32_t object);
  // What the station was told for it; nothing while it waits.
  std::optional<Safety> Told(std::int32_t object) const;
  // Does the disk work, then the objects in spool (and rescue) files, sorted.
  std::vector<std::int32_t> OnDisk();

private:
  CrashFileSystem disk_;
  FakeDateTimeClock clock_;
  Outbox outbox_;
  mutable std::mutex mutex_;
  std::map<std::int32_t, Safety> told_;  // guarded by mutex_
};

}  // namespace drvvzt::testing
