/*
 * Decodes spool files for the spool inspector. InspectSpoolDirectory lists the waiting and
 * set-aside files through SpoolStore, reads each one and passes its bytes to InspectSpoolBytes,
 * which fills a SpoolEntry with the message type, the decoded station event and the first problem
 * found. DescribeSpoolEntry renders an entry as one line. A file that cannot be read still yields
 * an entry, so the listing shows every file listed.
 */
#include "tools/lib/spool_inspection.h"

#include <cstdio>
#include <sstream>

#include "outbox/spool_store.h"
#include "tools/lib/event_text.h"

namespace drvvzt {

void InspectSpoolBytes(const std::string& bytes, SpoolEntry& entry) {
  entry.size = bytes.size();
  const std::optional<SpoolMessage> message = ParseSpoolFile(bytes);
  // A failed parse is reported as a file too short to hold the message type.
  if (!message) {
    entry.problem = "shorter than the " + std::to_string(kSpoolTypeSize) + "-byte message type";
    return;
  }
  entry.msg_type = message->type;
  // The body is decoded whenever its length fits a record, whatever the type, so a file with the
  // wrong type still shows its event.
  if (message->body.size() == kStationEventSize) entry.event = DecodeStationEvent(message->body);
  // The checks run in order and only the first failure is kept: type, then body length, then
  // record kind.
  if (*entry.msg_type != mtStationEvent) {
    entry.problem = "message type is not a station event";
  } else if (!entry.event) {
    entry.problem = "body is " + std::to_string(message->body.size()) + " bytes, not " +
                    std::to_string(kStationEventSize);
  } else if (entry.event->Kind != kStationEventKind) {
    entry.problem = "record kind is not 15";
  }
}

std::optional<std::vector<SpoolEntry>> InspectSpoolDirectory(const std::string& dir,
                                                             std::string* error) {
  // An empty dir gives an empty prefix, because appending a slash would turn it into the root
  // directory.
  const SpoolStore store(dir.empty() ? std::string() : dir + "/");
  std::vector<SpoolFile> files;
  if (const SysError listing = store.List(files, {SpoolFileKind::kWaiting, SpoolFileKind::kSetAside});
      !listing.ok()) {
    if (error) *error = listing.Text();
    return std::nullopt;
  }
  std::vector<SpoolEntry> entries;
  for (const SpoolFile& file : files) {
    SpoolEntry entry;
    entry.name = file.name;
    entry.set_aside = file.kind == SpoolFileKind::kSetAside;
    entry.mtime_ns = file.mtime_ns;
    std::string bytes;
    // An unreadable file keeps the size from the listing and is reported as a problem instead of
    // ending the inspection.
    if (!store.ReadBytes(file.path, bytes).ok()) {
      entry.size = file.size;
      entry.problem = "cannot be read";
    } else {
      InspectSpoolBytes(bytes, entry);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string DescribeSpoolEntry(const SpoolEntry& entry) {
  std::ostringstream out;
  out << entry.name << (entry.set_aside ? " [set aside]" : "") << " " << entry.size << " bytes";
  if (entry.event) out << " " << DescribeStationEvent(*entry.event);
  // The type is printed in hex only when it is not a station event; type 1, for example, prints as
  // type=0x00000001.
  if (entry.msg_type && *entry.msg_type != mtStationEvent) {
    char type[16];
    std::snprintf(type, sizeof type, "0x%08X", *entry.msg_type);
    out << " type=" << type;
  }
  if (!entry.problem.empty()) out << "  NOT WELL-FORMED: " << entry.problem;
  return out.str();
}

}  // namespace drvvzt
