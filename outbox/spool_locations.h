// The places an accepted event can be written to: the spool location
// (PathForSoob) and, when that refuses a write, the rescue directory of the
// working directory. One record per file, in SpoolStore's format and names.
//
// A batch of records is written together: each record to a temporary file
// that is flushed, then given its name, then one flush of the directory for
// the whole batch, so events that arrive together share that flush. A record
// counts as written only once its directory has been flushed: a name that a
// power cut may still take is no place to keep an alarm in.
//
// What went wrong is reported here, once per run of failures: on standard
// error with its cause, and as code 21 in error.txt when the spool location
// refuses a record. The caller decides what becomes of a record that neither
// location took.
//
// Not thread-safe: the outbox's disk worker is its only user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "outbox/spool_store.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/sys_error.h"
#include "station/station_event.h"

namespace drvvzt {

// One record to write, and where it went.
struct LocationWrite {
  StationEventBytes record{};
  std::string path;          // the file now holding it; empty when no location took it
  std::size_t location = 0;  // index of the location that took it
  bool ok() const { return !path.empty(); }
};

class SpoolLocations {
public:
  static constexpr std::size_t kSpool = 0;
  static constexpr std::size_t kRescue = 1;

  // spool_prefix: PathForSoob resolved against the working directory;
  // rescue_prefix: "" for none, or a directory ending in "/". error_dir
  // receives error.txt.
  SpoolLocations(std::string spool_prefix, std::string rescue_prefix, std::string error_dir,
                 FileSystem& fs, DateTimeClock& clock);

  // Writes every record of the batch: the spool location first, the rescue
  // directory for what it refused.
  void WriteBatch(std::vector<LocationWrite>& writes);

  // The locations: kSpool, and kRescue when there is one.
  std::size_t Count() const { return rescue_ ? 2 : 1; }
  const SpoolStore& Store(std::size_t location) const;

  // Finishes what a crash left in both locations (SpoolStore::RecoverLeftovers),
  // reporting what it could not finish.
  void RecoverLeftovers();

  // Both locations' last causes, for reports of records no disk took.
  std::string FailureText() const;

private:
  // Writes what `indices` name to one location; the ones it took are done.
  void WriteTo(std::size_t location, std::vector<LocationWrite>& writes,
               std::vector<std::size_t>& indices);
  void NoteOutcome(bool spool_refused, bool rescued);

  const std::string error_dir_;
  DateTimeClock& clock_;
  SpoolStore spool_;
  std::optional<SpoolStore> rescue_;

  SysError spool_failure_;   // why the spool location refused its last refused record
  SysError rescue_failure_;  // the same for the rescue directory
  bool failing_ = false;     // code 21 was written for the current run of refusals
  bool rescuing_ = false;    // the current run of records in the rescue directory was reported
};

}  // namespace drvvzt
