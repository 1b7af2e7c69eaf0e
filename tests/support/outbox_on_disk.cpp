// An outbox on a disk in memory; see outbox_on_disk.h.
#include "tests/support/outbox_on_disk.h"

#include <algorithm>

#include "outbox/spool_store.h"

namespace drvvzt::testing {

// All records carry the same event code; only the object number tells them apart.
StationEventBytes EventRecord(std::int32_t object) {
  StationEvent event;
  event.ObjectNumber = object;
  event.Code = EventCode{4, {'1', '3', '0', '1'}};
  return EncodeStationEvent(event);
}

std::int32_t ObjectOf(std::span<const std::uint8_t> record) {
  const std::optional<StationEvent> event = DecodeStationEvent(record);
  // -1 when the bytes do not decode as an event.
  return event ? event->ObjectNumber : -1;
}

// disk_ and clock_ are declared before outbox_, so they exist when the outbox takes them.
OutboxOnDisk::OutboxOnDisk(TickClock& tick, OutboxSettings settings) : outbox_(settings, disk_, tick, clock_) {}

OutboxSettings OutboxOnDisk::Settings() {
  OutboxSettings settings;
  // The prefixes match kSpool and kRescue, which OnDisk scans.
  settings.spool_prefix = kSpool;
  settings.rescue_prefix = kRescue;
  settings.error_dir = "/work";
  return settings;
}

void OutboxOnDisk::Accept(std::int32_t object) {
  // The callback may run on a disk worker, hence the lock; a later report for the same object
  // replaces the earlier one.
  outbox_.Accept(EventRecord(object), [this, object](Safety safety) {
    std::lock_guard lock(mutex_);
    told_[object] = safety;
  });
}

std::optional<Safety> OutboxOnDisk::Told(std::int32_t object) const {
  std::lock_guard lock(mutex_);
  const auto found = told_.find(object);
  if (found == told_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::int32_t> OutboxOnDisk::OnDisk() {
  // Finishes pending disk work first, so records still being written are on disk before the scan.
  outbox_.DoDiskWork();
  std::vector<std::int32_t> objects;
  for (const char* dir : {kSpool, kRescue}) {
    for (const std::string& name : disk_.Names(dir)) {
      if (!IsSpoolFileName(name, "")) continue;
      const std::string bytes = *disk_.Content(std::string(dir) + name);
      // Files whose record is not complete are not counted.
      if (!IsCompleteRecordFile(bytes)) continue;
      // The event starts after the kSpoolTypeSize bytes of file type and spans kStationEventSize
      // bytes.
      objects.push_back(ObjectOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + kSpoolTypeSize,
                                           kStationEventSize)));
    }
  }
  // Duplicates stay: an object in both spool and rescue appears twice.
  std::sort(objects.begin(), objects.end());
  return objects;
}

}  // namespace drvvzt::testing
