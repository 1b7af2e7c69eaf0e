// Writing records to the spool location or the rescue directory; see
// spool_locations.h.
#include "outbox/spool_locations.h"

#include "platform/diagnostics.h"
#include "platform/error_log.h"
#include "platform/file_paths.h"

namespace drvvzt {

SpoolLocations::SpoolLocations(std::string spool_prefix, std::string rescue_prefix,
                               std::string error_dir, FileSystem& fs, DateTimeClock& clock)
    : error_dir_(std::move(error_dir)), clock_(clock), spool_(std::move(spool_prefix), fs) {
  // The trailing separator makes the rescue prefix name a directory. It also makes the prefix
  // comparable with the spool store's prefix in the next step.
  if (!rescue_prefix.empty() && !IsPathSeparator(rescue_prefix.back())) rescue_prefix += '/';
  // A rescue directory that is the spool location itself would only retry
  // what has just failed.
  if (!rescue_prefix.empty() && rescue_prefix != spool_.Prefix()) rescue_.emplace(std::move(rescue_prefix), fs);
}

const SpoolStore& SpoolLocations::Store(std::size_t location) const {
  // Asking for kRescue when no rescue directory exists gives the spool store.
  return location == kRescue && rescue_ ? *rescue_ : spool_;
}

void SpoolLocations::WriteBatch(std::vector<LocationWrite>& writes) {
  if (writes.empty()) return;
  // left starts as every index of the batch. Each WriteTo() narrows it to the records its location
  // refused, so the rescue directory sees only those. For example, a batch of 3 where the spool
  // refuses the second leaves {1}.
  std::vector<std::size_t> left(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) left[i] = i;
  WriteTo(kSpool, writes, left);
  const bool spool_refused = !left.empty();
  if (spool_refused && rescue_) WriteTo(kRescue, writes, left);
  NoteOutcome(spool_refused, spool_refused && left.size() < writes.size());
}

void SpoolLocations::WriteTo(std::size_t location, std::vector<LocationWrite>& writes,
                             std::vector<std::size_t>& indices) {
  SpoolStore& store = location == kRescue ? *rescue_ : spool_;
  std::vector<SpoolPutRequest> batch;
  batch.reserve(indices.size());
  for (std::size_t i : indices) {
    // Each record takes its own base from the current time. Records that get the same base are
    // told apart by the store, which tries successor names when a name is taken.
    std::string base = SpoolFileName(clock_.Now());
    // A clock that gives no valid time still leaves a name: the successors of "".
    if (base.empty()) ReportErrorCode(store.Files(), error_dir_, kErrorSpoolName);
    batch.push_back(SpoolPutRequest{std::move(base), writes[i].record, {}});
  }
  store.PutBatch(batch);
  std::vector<std::size_t> refused;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    LocationWrite& write = writes[indices[k]];
    // batch[k] belongs to indices[k] because the batch was built in that order.
    if (batch[k].result.ok()) {
      write.path = batch[k].result.path;
      write.location = location;
      continue;
    }
    (location == kRescue ? rescue_failure_ : spool_failure_) = batch[k].result.error;
    refused.push_back(indices[k]);
  }
  indices = std::move(refused);
}

// The start and the end of a run of refusals are reported, not every record.
void SpoolLocations::NoteOutcome(bool spool_refused, bool rescued) {
  // A batch the spool takes in full ends both runs, so the next refusal writes the error code and
  // the rescue warning again.
  if (!spool_refused) {
    if (rescuing_) {
      rescuing_ = false;
      Report(Severity::kInfo, "spool location " + spool_.Prefix() + " takes records again");
    }
    failing_ = false;
    return;
  }
  // The error code is written once, at the first refusal of a run, even when the rescue directory
  // takes every record.
  if (!failing_) {
    failing_ = true;
    ReportErrorCode(spool_.Files(), error_dir_, kErrorSpoolWrite);
  }
  if (rescued && !rescuing_) {
    rescuing_ = true;
    Report(Severity::kWarning, "spool location " + spool_.Prefix() + " refuses records (" +
                                   spool_failure_.Text() + "); writing them to " + rescue_->Prefix());
  }
}

std::string SpoolLocations::FailureText() const {
  if (!rescue_) return spool_failure_.Text();
  return spool_failure_.Text() + "; rescue directory: " + rescue_failure_.Text();
}

void SpoolLocations::RecoverLeftovers() {
  // The rescue store is visited only when one exists.
  for (SpoolStore* store : {&spool_, rescue_ ? &*rescue_ : nullptr}) {
    if (store == nullptr) continue;
    const SpoolRecovery recovery = store->RecoverLeftovers();
    // Unlike the write reports, each leftover that could not be finished is reported separately,
    // with the error code and its cause.
    for (const SysError& failure : recovery.failures) {
      ReportErrorCode(spool_.Files(), error_dir_, kErrorSpoolWrite);
      Report(Severity::kError, "a spool file left by a crash could not be finished: " + failure.Text());
    }
  }
}

}  // namespace drvvzt
