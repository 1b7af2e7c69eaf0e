// The outbox; see outbox.h.
#include "outbox/outbox.h"

#include <algorithm>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/error_log.h"
#include "platform/ini_snapshot.h"  // SystemWallClockNs
#include "platform/tick_time.h"

namespace drvvzt {
namespace {

// How often the oldest file's time is looked up anew when only counting.
constexpr TickSpan kOldestRecount{10000};

bool PassOver(const SysError& error) { return error.Is(ErrorKind::kNotFound); }

}  // namespace

std::string_view SafetyName(Safety safety) {
  switch (safety) {
    case Safety::kOnDisk: return "on disk";
    case Safety::kAtServer: return "at the server";
    case Safety::kInMemory: return "in memory";
    case Safety::kDropped: return "dropped";
    case Safety::kLost: return "lost";
  }
  return "?";
}

// What one round of disk work does: taken under the lock, done outside it,
// and its results applied under the lock again.
struct Outbox::DiskRound {
  std::vector<std::uint64_t> write_tokens;
  std::vector<LocationWrite> writes;
  bool memory_probe = false;  // one event held in memory tries the disk for the others

  struct Delete {
    std::string path;
    std::size_t location = 0;
    SysError error;
  };
  std::vector<Delete> deletes;

  bool list = false;         // look at the locations
  bool candidates = false;   // ... and list every file with its time, to send them
  bool with_oldest = false;  // ... or count them: every file, or as few as it takes
  struct Listing {
    std::vector<SpoolFile> files;
    std::size_t count = 0;
    std::optional<std::time_t> oldest;
    SysError error;
  };
  std::vector<Listing> listings;

  std::optional<Candidate> read;
  SpoolRead read_result;
  std::string set_aside;  // where a malformed file went
  SysError set_aside_error;

  bool Empty() const { return writes.empty() && deletes.empty() && !list && !read; }
};

Outbox::Outbox(OutboxSettings settings, FileSystem& fs, TickClock& tick, DateTimeClock& clock)
    : settings_(std::move(settings)),
      fs_(fs),
      tick_(tick),
      locations_(settings_.spool_prefix, settings_.rescue_prefix, settings_.error_dir, fs, clock) {
  for (std::size_t i = 0; i < locations_.Count(); ++i) censuses_.emplace_back(locations_.Store(i).Prefix(), fs);
}

// ---- Start-up and shut-down ------------------------------------------------

void Outbox::Recover() {
  {
    std::lock_guard disk(disk_mutex_);
    locations_.RecoverLeftovers();
  }
  {
    std::lock_guard lock(mutex_);
    relist_due_ = true;
    oldest_due_ = true;
    last_listing_tick_ = tick_.NowTick();
  }
  DoDiskWork();
}

std::size_t Outbox::Shutdown() {
  DoDiskWork();
  {
    std::lock_guard lock(mutex_);
    memory_retry_due_ = !memory_.empty();
    memory_all_due_ = true;
  }
  DoDiskWork();
  std::lock_guard lock(mutex_);
  const std::size_t lost = memory_count_;
  for (std::size_t i = 0; i < lost; ++i) ReportErrorCode(fs_, settings_.error_dir, kErrorSpoolWrite);
  if (lost > 0) {
    Report(Severity::kError, std::to_string(lost) +
                                 " event record(s) lost at shut-down: neither the spool directory nor "
                                 "the rescue directory took them (last cause: " +
                                 locations_.FailureText() + ")");
  }
  lost_ += lost;
  return lost;
}

// ---- The station's side ------------------------------------------------------

void Outbox::Accept(const StationEventBytes& record, SafeFn on_safe) {
  bool live = false;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    const bool link_up = settings_.server_link && link_up_;
    dropped = !link_up && settings_.drop_while_down;
    if (!dropped) {
      live = link_up && live_.size() < settings_.live_capacity;
      const std::uint64_t token = ++last_token_;
      Event& event = events_[token];
      event.body.assign(record.begin(), record.end());
      event.on_safe = std::move(on_safe);
      event.writing = true;
      event.released = !live;
      to_write_.push_back(token);
      if (live) live_.push_back(token);
    }
  }
  if (dropped) {
    if (on_safe) on_safe(Safety::kDropped);
    return;
  }
  WakeDisk();
  if (live) WakeLink();
}

// ---- The link's side -----------------------------------------------------------

void Outbox::LinkUp() {
  {
    std::lock_guard lock(mutex_);
    link_up_ = true;
    pairing_certain_ = true;
    // Spool files go at once on a new connection, behind its handshake.
    spool_wait_ = false;
    if (candidates_.empty()) relist_due_ = true;
  }
  WakeDisk();
}

void Outbox::LinkDown() {
  std::lock_guard lock(mutex_);
  link_up_ = false;
  if (offered_) UnsentLocked(*offered_);
  if (awaiting_) {
    const Awaiting awaiting = *awaiting_;
    awaiting_.reset();
    JudgeLocked(awaiting, ReplyOutcome::kNone, false);
  }
  // Live events only memory holds wait with the others that only memory holds:
  // the tick tries the disk for them, and a stop tries once more.
  std::deque<std::uint64_t> still_live;
  for (const std::uint64_t token : live_) {
    Event& event = events_.at(token);
    if (event.in_memory && !event.writing) {
      event.released = true;
      memory_.push_back(token);
    } else {
      still_live.push_back(token);
    }
  }
  live_ = std::move(still_live);
}

std::optional<OutboxMessage> Outbox::Next() {
  bool want_disk = false;
  std::optional<OutboxMessage> message;
  {
    std::lock_guard lock(mutex_);
    if (!link_up_ || !pairing_certain_ || offered_) return std::nullopt;
    if (!live_.empty()) {
      const std::uint64_t token = live_.front();
      live_.pop_front();
      return OfferLocked(token);
    }
    if (!memory_.empty()) {
      const std::uint64_t token = memory_.front();
      memory_.pop_front();
      return OfferLocked(token);
    }
    if (!settings_.server_link || spool_outstanding_) return std::nullopt;
    if (spool_wait_ && !DeadlinePassed(tick_.NowTick(), spool_not_before_)) return std::nullopt;
    if (!ready_) {
      want_disk = !candidates_.empty();
    } else {
      const std::uint64_t token = ++last_token_;
      Event& event = events_[token];
      event.kind = MessageKind::kSpoolFile;
      event.type = ready_->type;
      event.body = std::move(ready_->body);
      event.path = ready_->path;
      event.location = ready_location_;
      held_.insert(event.path);
      ready_.reset();
      spool_outstanding_ = true;
      message = OfferLocked(token);
    }
  }
  if (want_disk) WakeDisk();
  return message;
}

OutboxMessage Outbox::OfferLocked(std::uint64_t token) {
  Event& event = events_.at(token);
  offered_ = token;
  return OutboxMessage{token, event.kind, event.type, event.body, event.path};
}

void Outbox::Written(std::uint64_t token, std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (offered_ == token) offered_.reset();
  Event* event = FindLocked(token);
  if (event == nullptr) return;
  // One reply per message: an earlier one whose reply was never read got none.
  if (awaiting_) {
    const Awaiting earlier = *awaiting_;
    awaiting_.reset();
    JudgeLocked(earlier, ReplyOutcome::kNone, false);
  }
  event->sent_tick = tick_.NowTick();
  awaiting_ = Awaiting{event->kind, token, sequence};
}

void Outbox::Unsent(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  UnsentLocked(token);
}

void Outbox::UnsentLocked(std::uint64_t token) {
  if (offered_ == token) offered_.reset();
  Event* event = FindLocked(token);
  if (event == nullptr) return;
  if (event->kind == MessageKind::kSpoolFile) {
    // Read again when its turn comes: the file is the truth.
    spool_outstanding_ = false;
    held_.erase(event->path);
    ForgetLocked(token);
    return;
  }
  live_.push_front(token);
}

void Outbox::OwnMessageWritten(MessageKind kind) {
  std::lock_guard lock(mutex_);
  if (awaiting_) {
    const Awaiting earlier = *awaiting_;
    awaiting_.reset();
    JudgeLocked(earlier, ReplyOutcome::kNone, false);
  }
  awaiting_ = Awaiting{kind, 0, 0};
}

void Outbox::ReplyRead(ReplyOutcome outcome) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!awaiting_) return;
    const Awaiting awaiting = *awaiting_;
    awaiting_.reset();
    JudgeLocked(awaiting, outcome, true);
    wake = !to_delete_.empty() || (ready_ == std::nullopt && !candidates_.empty()) || relist_due_;
  }
  if (wake) WakeDisk();
}

void Outbox::StrayFrame() {
  std::lock_guard lock(mutex_);
  pairing_certain_ = false;
}

void Outbox::PairingRestored() {
  {
    std::lock_guard lock(mutex_);
    pairing_certain_ = true;
  }
  WakeLink();
}

bool Outbox::PairingCertain() const {
  std::lock_guard lock(mutex_);
  return pairing_certain_;
}

void Outbox::JudgeLocked(const Awaiting& awaiting, ReplyOutcome outcome, bool doubt_counts) {
  const CustodyVerdict verdict = JudgeReply(awaiting.kind, outcome, pairing_certain_);
  if (verdict.doubt && doubt_counts) pairing_certain_ = false;
  if (awaiting.token == 0) return;
  switch (verdict.fate) {
    case EventFate::kNone: return;
    case EventFate::kSettled: SettleLocked(awaiting.token); return;
    case EventFate::kKept: KeepLocked(awaiting.token, verdict.refused); return;
  }
}

// The server has the event: its file goes (once written), and it is never
// sent again.
void Outbox::SettleLocked(std::uint64_t token) {
  Event* event = FindLocked(token);
  if (event == nullptr) return;
  SetInMemoryLocked(*event, false);
  event->delivered = true;
  if (event->kind == MessageKind::kSpoolFile) {
    spool_outstanding_ = false;
    spool_wait_ = false;
    // The file sent is the first candidate (it stays first until settled), so
    // a drain of N files costs N, not N squared; only a refusal's reordering
    // can have moved it.
    const std::string& path = event->path;
    if (!candidates_.empty() && candidates_.front().path == path) {
      candidates_.pop_front();
    } else {
      candidates_.erase(std::remove_if(candidates_.begin(), candidates_.end(),
                                       [&path](const Candidate& c) { return c.path == path; }),
                        candidates_.end());
    }
    refusals_.erase(event->path);
    demoted_.erase(event->path);
    if (candidates_.empty()) relist_due_ = true;
  }
  if (event->writing) return;  // the write's end deletes it
  if (!event->path.empty()) to_delete_.push_back(PendingDelete{event->path, event->location});
  ForgetLocked(token);
}

// The event stays in custody and goes out again.
void Outbox::KeepLocked(std::uint64_t token, bool refused) {
  Event* event = FindLocked(token);
  if (event == nullptr) return;
  if (event->kind == MessageKind::kSpoolFile) {
    spool_outstanding_ = false;
    spool_wait_ = true;
    spool_not_before_ = TickAfter(event->sent_tick, kSpoolResendSpacing);
    if (refused) NoteRefusalLocked(event->path);
    held_.erase(event->path);
    ForgetLocked(token);
    return;
  }
  // A live event goes back to the spool: its file waits like any other.
  event->released = true;
  if (event->writing) return;  // the write's end lets it go
  if (event->in_memory) {
    memory_.push_front(token);
    return;
  }
  held_.erase(event->path);
  ForgetLocked(token);
}

void Outbox::NoteRefusalLocked(const std::string& path) {
  if (++refusals_[path] < kSpoolRefusalLimit) return;
  refusals_.erase(path);
  if (demoted_.insert(path).second) {
    Report(Severity::kWarning, "spool file " + path + " was sent " + std::to_string(kSpoolRefusalLimit) +
                                   " times without the server's acknowledgement; it is now retried "
                                   "after the other files");
  }
  for (Candidate& candidate : candidates_) {
    if (candidate.path == path) candidate.demoted = true;
  }
  std::stable_partition(candidates_.begin(), candidates_.end(),
                        [](const Candidate& c) { return !c.demoted; });
  // The others go first, starting now.
  spool_wait_ = false;
}

Outbox::Event* Outbox::FindLocked(std::uint64_t token) {
  const auto found = events_.find(token);
  return found == events_.end() ? nullptr : &found->second;
}

void Outbox::ForgetLocked(std::uint64_t token) {
  const auto found = events_.find(token);
  if (found == events_.end()) return;
  SetInMemoryLocked(found->second, false);
  events_.erase(found);
}

void Outbox::SetInMemoryLocked(Event& event, bool in_memory) {
  if (event.in_memory == in_memory) return;
  event.in_memory = in_memory;
  if (in_memory) {
    ++memory_count_;
  } else {
    --memory_count_;
  }
}

void Outbox::SafeLocked(Event& event, Safety safety, After& after) {
  if (!event.on_safe) return;
  after.push_back([on_safe = std::move(event.on_safe), safety] { on_safe(safety); });
  event.on_safe = nullptr;
}

void Outbox::RunAfter(After& after) {
  for (auto& call : after) call();
  after.clear();
}

void Outbox::WakeDisk() {
  if (wake_disk_) wake_disk_();
}

void Outbox::WakeLink() {
  if (wake_link_) wake_link_();
}

// ---- The disk worker ---------------------------------------------------------------

bool Outbox::HasDiskWork() const {
  std::lock_guard lock(mutex_);
  return HasDiskWorkLocked();
}

bool Outbox::HasDiskWorkLocked() const {
  return !to_write_.empty() || !to_delete_.empty() || relist_due_ || memory_retry_due_ ||
         delete_retry_due_ || ReadWantedLocked();
}

bool Outbox::ReadWantedLocked() const {
  return settings_.server_link && link_up_ && pairing_certain_ && !ready_ && !spool_outstanding_ &&
         !candidates_.empty();
}

void Outbox::DoDiskWork() {
  std::lock_guard disk(disk_mutex_);
  After after;
  for (;;) {
    DiskRound round;
    {
      std::lock_guard lock(mutex_);
      round = TakeRoundLocked(after);
    }
    RunAfter(after);
    if (round.Empty()) return;
    PerformRound(round);
    bool wake_link = false;
    {
      std::lock_guard lock(mutex_);
      ApplyRoundLocked(round, after);
      wake_link = link_up_ && (ready_.has_value() || !memory_.empty());
    }
    RunAfter(after);
    if (wake_link) WakeLink();
  }
}

Outbox::DiskRound Outbox::TakeRoundLocked(After& after) {
  DiskRound round;
  const std::uint32_t now = tick_.NowTick();
  while (!to_write_.empty()) {
    const std::uint64_t token = to_write_.front();
    to_write_.pop_front();
    Event* event = FindLocked(token);
    if (event == nullptr) continue;
    if (event->delivered) {
      // The server had it before the disk: nothing to write.
      SafeLocked(*event, Safety::kAtServer, after);
      ForgetLocked(token);
      continue;
    }
    LocationWrite write;
    std::copy_n(event->body.begin(), kStationEventSize, write.record.begin());
    round.write_tokens.push_back(token);
    round.writes.push_back(write);
  }
  if (memory_retry_due_) {
    memory_retry_due_ = false;
    // While the disk still refuses, one event tries it at each tick, not
    // ten thousand; once one is taken, the rest follow at once.
    std::size_t count = memory_all_due_ ? memory_.size() : std::min<std::size_t>(memory_.size(), 1);
    memory_all_due_ = false;
    round.memory_probe = count < memory_.size();
    for (; count > 0; --count) {
      const std::uint64_t token = memory_.front();
      memory_.pop_front();
      Event& event = events_.at(token);
      event.writing = true;
      LocationWrite write;
      std::copy_n(event.body.begin(), kStationEventSize, write.record.begin());
      round.write_tokens.push_back(token);
      round.writes.push_back(write);
    }
  }
  for (PendingDelete& pending : to_delete_) {
    round.deletes.push_back(DiskRound::Delete{std::move(pending.path), pending.location, {}});
  }
  to_delete_.clear();
  if (delete_retry_due_) {
    delete_retry_due_ = false;
    last_delete_retry_tick_ = now;
    for (const auto& [path, undeletable] : undeletable_) {
      round.deletes.push_back(DiskRound::Delete{path, undeletable.location, {}});
    }
  }
  // A listing waits for a round without writes: the station's "OK" waits for
  // its write's round to end, and listing a large spool can take long (on
  // some systems about a millisecond a file).
  if (relist_due_ && round.writes.empty()) {
    relist_due_ = false;
    round.list = true;
    round.candidates = settings_.server_link && link_up_ && !spool_outstanding_ && candidates_.empty();
    round.with_oldest = oldest_due_ || Since(now, last_oldest_tick_) >= kOldestRecount;
    if (round.with_oldest) {
      oldest_due_ = false;
      last_oldest_tick_ = now;
    }
  } else if (ReadWantedLocked()) {
    round.read = candidates_.front();
  }
  return round;
}

void Outbox::PerformRound(DiskRound& round) {
  locations_.WriteBatch(round.writes);
  for (DiskRound::Delete& pending : round.deletes) {
    pending.error = locations_.Store(pending.location).Remove(pending.path);
  }
  if (round.list) {
    round.listings.resize(locations_.Count());
    for (std::size_t i = 0; i < locations_.Count(); ++i) {
      DiskRound::Listing& listing = round.listings[i];
      const SpoolStore& store = locations_.Store(i);
      if (round.candidates) {
        listing.error = store.List(listing.files);
        listing.count = listing.files.size();
        for (const SpoolFile& file : listing.files) {
          const std::time_t seconds = static_cast<std::time_t>(file.mtime_ns / 1000000000);
          if (!listing.oldest || seconds < *listing.oldest) listing.oldest = seconds;
        }
      } else {
        const SpoolCount count = censuses_[i].Count(round.with_oldest);
        listing.count = count.files;
        listing.oldest = count.oldest;
      }
    }
  }
  if (round.read) {
    const SpoolStore& store = locations_.Store(round.read->location);
    round.read_result = store.Read(round.read->path);
    // Malformed content is the file's fault: set aside, never sent, never lost.
    if (round.read_result.error.ok() && !round.read_result.ok()) {
      round.set_aside_error = store.SetAside(round.read->path, round.set_aside);
    }
  }
}

void Outbox::ApplyRoundLocked(DiskRound& round, After& after) {
  for (std::size_t i = 0; i < round.writes.size(); ++i) ApplyWriteLocked(round.write_tokens[i], round.writes[i], after);
  if (round.memory_probe && round.writes.back().ok() && !memory_.empty()) {
    memory_retry_due_ = true;
    memory_all_due_ = true;
  }
  for (const DiskRound::Delete& pending : round.deletes) ApplyDeleteLocked(pending.path, pending.location, pending.error);
  if (round.list) ApplyListingLocked(round);
  if (round.read) ApplyReadLocked(round);
}

void Outbox::ApplyWriteLocked(std::uint64_t token, const LocationWrite& write, After& after) {
  Event* event = FindLocked(token);
  if (event == nullptr) return;
  event->writing = false;
  if (!write.ok()) {
    HoldInMemoryLocked(token, after);
    return;
  }
  event->path = write.path;
  event->location = write.location;
  SetInMemoryLocked(*event, false);
  CountNewFileLocked(write.location);
  SafeLocked(*event, Safety::kOnDisk, after);
  if (event->delivered) {
    to_delete_.push_back(PendingDelete{event->path, event->location});
    ForgetLocked(token);
    return;
  }
  if (event->released) {
    ForgetLocked(token);  // a spool file like any other now
    return;
  }
  held_.insert(event->path);  // still on its way to the server
}

// Neither location took the event: memory is the last place left.
void Outbox::HoldInMemoryLocked(std::uint64_t token, After& after) {
  Event& event = events_.at(token);
  if (event.delivered) {
    SafeLocked(event, Safety::kAtServer, after);
    ForgetLocked(token);
    return;
  }
  if (!event.in_memory && memory_count_ >= settings_.memory_capacity) {
    // The oldest are kept: the order of arrival is the order on disk later.
    ++lost_;
    Report(Severity::kError, "event record lost: the in-memory backlog of " +
                                 std::to_string(settings_.memory_capacity) + " records is full");
    if (!overflowing_) {
      overflowing_ = true;
      ReportErrorCode(fs_, settings_.error_dir, kErrorSpoolWrite);
    }
    // The station is not told "OK" for an event that nothing keeps.
    SafeLocked(event, Safety::kLost, after);
    if (event.released) ForgetLocked(token);  // a live one is still on its way to the server
    return;
  }
  if (memory_count_ == 0 && !memory_reported_) {
    memory_reported_ = true;
    Report(Severity::kError, "event records kept in memory: no directory takes them (" +
                                 locations_.FailureText() + ")");
  }
  SetInMemoryLocked(event, true);
  SafeLocked(event, Safety::kInMemory, after);
  // One still in the live order stays there; memory takes it if it is kept.
  if (event.released) memory_.push_back(token);
}

void Outbox::CountNewFileLocked(std::size_t location) {
  FileCount& files = files_[location];
  ++files.count;
  if (!files.oldest) files.oldest = SystemWallClockNs() / 1000000000;
}

void Outbox::ApplyDeleteLocked(const std::string& path, std::size_t location, const SysError& error) {
  const auto undeletable = undeletable_.find(path);
  if (error.ok()) {
    held_.erase(path);
    if (files_[location].count > 0) --files_[location].count;
    if (files_[location].count == 0) files_[location].oldest.reset();
    if (undeletable != undeletable_.end()) {
      undeletable_.erase(undeletable);
      Report(Severity::kInfo, "delivered spool file " + path + " removed at last");
    }
    return;
  }
  if (undeletable != undeletable_.end()) return;  // reported already; retried at the tick
  // The server has the event: it is never sent again in this run, whatever
  // the disk does.
  undeletable_.emplace(path, Undeletable{location});
  ReportErrorCode(fs_, settings_.error_dir, kErrorUndeletable);
  Report(Severity::kError, "a delivered spool file cannot be removed (" + error.Text() +
                               "); it is not sent again while the driver runs, the removal is retried "
                               "every " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kDeleteRetry).count()) +
                               " s, and after a restart the server gets it once more");
}

void Outbox::ApplyListingLocked(const DiskRound& round) {
  for (std::size_t i = 0; i < round.listings.size(); ++i) {
    const DiskRound::Listing& listing = round.listings[i];
    const SpoolStore& store = locations_.Store(i);
    if (!listing.error.ok()) {
      // A spool directory not made yet simply holds nothing.
      const bool missing = PassOver(listing.error);
      if (!missing && !listing_failed_[i]) {
        Report(Severity::kError, "spool files cannot be listed, so they are not forwarded: " +
                                     listing.error.Text());
      }
      listing_failed_[i] = !missing;
      if (missing) files_[i] = FileCount{};
      continue;
    }
    if (listing_failed_[i]) {
      listing_failed_[i] = false;
      Report(Severity::kInfo, "spool files in " + store.Prefix() + " can be listed again");
    }
    files_[i].count = listing.count;
    files_[i].oldest = listing.count == 0 ? std::nullopt : listing.oldest;
  }
  if (!round.candidates) return;
  candidates_.clear();
  ready_.reset();
  unreadable_.clear();
  for (std::size_t i = 0; i < round.listings.size(); ++i) {
    for (const SpoolFile& file : round.listings[i].files) {
      if (held_.count(file.path) > 0 || stuck_.count(file.path) > 0) continue;
      candidates_.push_back(Candidate{demoted_.count(file.path) > 0, file.mtime_ns, file.path, i});
    }
  }
  std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
    if (a.demoted != b.demoted) return b.demoted;
    return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns : a.path < b.path;
  });
}

void Outbox::ApplyReadLocked(const DiskRound& round) {
  // A relisting since may have put another file first.
  if (candidates_.empty() || candidates_.front().path != round.read->path) return;
  const Candidate candidate = candidates_.front();
  const SpoolRead& read = round.read_result;
  if (read.ok()) {
    ready_ = OutboxMessage{0, MessageKind::kSpoolFile, read.message->type, read.message->body, candidate.path};
    ready_location_ = candidate.location;
    return;
  }
  candidates_.pop_front();
  if (!read.error.ok()) {
    // Gone since the listing (moved by an operator), or the disk cannot read
    // it now: tried again at the next listing.
    if (!PassOver(read.error) && reported_unreadable_.insert(candidate.path).second) {
      Report(Severity::kWarning, "spool file cannot be read now, tried again later: " + read.error.Text());
    }
    return;
  }
  ReportErrorCode(fs_, settings_.error_dir, kErrorSpoolFileBad);
  const std::string problem = read.Problem(candidate.path);
  if (!round.set_aside_error.ok()) {
    stuck_.insert(candidate.path);
    Report(Severity::kError, "malformed spool file (" + problem +
                                 ") cannot be set aside and is skipped until the next start: " +
                                 round.set_aside_error.Text());
    return;
  }
  if (files_[candidate.location].count > 0) --files_[candidate.location].count;
  if (on_set_aside_) on_set_aside_(candidate.path);
  Report(Severity::kWarning, "malformed spool file (" + problem + ") set aside as " + round.set_aside);
}

// ---- The owner's tick ----------------------------------------------------------------

void Outbox::Tick() {
  bool wake_link = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint32_t now = tick_.NowTick();
    // The count's pace is the tick's: due every kRelistSpacing from the tick
    // that asked for the last one, however long the disk took to do it.
    if (Since(now, last_listing_tick_) >= kRelistSpacing) {
      relist_due_ = true;
      last_listing_tick_ = now;
    }
    if (!memory_.empty()) memory_retry_due_ = true;
    if (!undeletable_.empty() && Since(now, last_delete_retry_tick_) >= kDeleteRetry) delete_retry_due_ = true;
    wake_link = link_up_ && spool_wait_ && DeadlinePassed(now, spool_not_before_);
  }
  if (HasDiskWork()) WakeDisk();
  if (wake_link) WakeLink();
}

TickSpan Outbox::UntilListingDue() const {
  std::lock_guard lock(mutex_);
  return UntilReached(tick_.NowTick(), last_listing_tick_, kRelistSpacing);
}

bool Outbox::Busy() const {
  std::lock_guard lock(mutex_);
  // Counted wherever they are: a retry under way holds them out of memory_.
  return memory_count_ > 0;
}

OutboxStatus Outbox::Status() const {
  std::lock_guard lock(mutex_);
  OutboxStatus status;
  status.spool_files = files_[SpoolLocations::kSpool].count;
  status.spool_oldest_s = files_[SpoolLocations::kSpool].oldest;
  status.rescue_files = files_[SpoolLocations::kRescue].count;
  status.rescue_oldest_s = files_[SpoolLocations::kRescue].oldest;
  status.memory = memory_count_;
  status.lost = lost_;
  status.undeletable = undeletable_.size();
  status.writes_pending = to_write_.size();
  status.pairing_certain = pairing_certain_;
  return status;
}

}  // namespace drvvzt
