// The outbox: the one owner of every station event the driver has accepted,
// from the moment the station's packet is decoded until the server has taken
// the event over. Nothing else in the driver decides when an event's file may
// be written, sent, kept or deleted.
//
// The road of one event:
//
//   station thread   Accept(record, on_safe) ─────────────┐
//                                                         ▼
//   disk worker      write-ahead: a spool file of its own, flushed and named,
//                    then one flush of the directory for every event written
//                    together ──▶ on_safe(kOnDisk): the station gets its "OK"
//   link thread      Next() ─▶ frame written ─▶ Written(token, sequence)
//                    ReplyRead(outcome) ─▶ the custody rules (custody_rules.h)
//                    decide: settled ─▶ the file is deleted once its write has
//                    finished; kept ─▶ it stays on disk and is sent again.
//
// The frame never waits for the disk and the disk never waits for the frame:
// an event the server has settled before its write began is not written at
// all (on_safe(kAtServer)).
//
// Where an event is kept:
//  - the spool location (PathForSoob), a file per event (spool_store.h);
//  - the rescue directory, when the spool location refuses the write;
//  - memory, when both refuse it; such an event is still acknowledged (the
//    station line is never blocked), reported, written to disk at the first
//    tick that finds a location taking it, and lost only when the memory
//    backlog is full or the driver stops before any disk took it.
//
// What goes to the server next (Next()):
//  1. live events, in the order they were accepted: an event accepted while
//     the link is up goes out as it arrived (at most kLiveCapacity of them
//     wait; beyond that an event waits on disk like any other);
//  2. events only memory holds, oldest first;
//  3. spool files, oldest first (modification time, then name), one at a
//     time: the next one goes once the server acknowledged the last; an
//     unanswered or refused one goes again kSpoolResendSpacing after it was
//     last sent, and after kSpoolRefusalLimit refusals it goes after the
//     others. A file that cannot be read now is tried again at the next
//     listing; one whose content is malformed is set aside as ".bad" (code 22
//     in error.txt). Files of the rescue directory are forwarded the same way.
//  Nothing goes out while the pairing of replies is in doubt (below).
//
// The pairing. The server answers every message with one frame, in order, so
// the frame read after a message is its answer while the pairing is certain.
// It is certain on a new connection; it is lost when a reply read fails (a
// later frame could be that late answer) or a frame arrives before anything
// was written (StrayFrame: an answer twice, or one too late); it comes back
// when the link reports a poll answered on a quiet link (PairingRestored).
//
// Deleting. A settled event's file is deleted by the disk worker. A delete that
// fails leaves a file the server already has: it is remembered as delivered
// and never sent again in this run, the delete is retried at every tick
// (at most every kDeleteRetry), and the failure is reported once with its
// cause (standard error, code 23 in error.txt, Status().undeletable). After a
// restart such a file is sent once more: a duplicate, never a loss.
//
// Threads and the lock. One mutex guards all state; no disk call and no
// callback runs under it. The calls come from:
//  - the station's thread: Accept();
//  - the link's thread: LinkUp(), LinkDown(), Next(), Written(), Unsent(),
//    OwnMessageWritten(), ReplyRead(), StrayFrame(), PairingRestored();
//  - the disk worker (outbox_worker.h), or a test calling it directly:
//    DoDiskWork(). Only one DoDiskWork() runs at a time;
//  - the owner's thread: Recover(), Tick(), Status(), Shutdown().
// Callbacks: on_safe from DoDiskWork() (or from Accept() itself for an event
// dropped under NotSendToDiskT8), the wake functions from any of the above.
// None of them may call back into the outbox; they hand over and return.
// No call of the outbox calls into the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outbox/custody_rules.h"
#include "outbox/spool_census.h"
#include "outbox/spool_locations.h"
#include "outbox/spool_store.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/tick_time.h"
#include "station/station_event.h"

namespace drvvzt {

inline constexpr std::size_t kLiveCapacity = 100;
inline constexpr std::size_t kMemoryCapacity = 10000;
inline constexpr TickSpan kSpoolResendSpacing{3000};
inline constexpr int kSpoolRefusalLimit = 10;
inline constexpr TickSpan kDeleteRetry{2000};
inline constexpr TickSpan kRelistSpacing{2000};

struct OutboxSettings {
  std::string spool_prefix;   // PathForSoob resolved against the working directory
  std::string rescue_prefix;  // "<working directory>/rescue/"; "" for none
  std::string error_dir;      // where error.txt lives
  bool server_link = true;    // SendT8: there is a server to send to
  bool drop_while_down = false;  // NotSendToDiskT8: no spool file while the link is down
  std::size_t live_capacity = kLiveCapacity;
  std::size_t memory_capacity = kMemoryCapacity;
};

// Where an accepted event was when the station could be told "OK".
enum class Safety {
  kOnDisk,    // in a flushed spool (or rescue) file
  kAtServer,  // the server took it before it was written
  kInMemory,  // no disk took it: held in memory (and reported)
  kDropped,   // NotSendToDiskT8 with the link down: deliberately not kept
  kLost,      // no disk took it and the memory backlog was full
};
std::string_view SafetyName(Safety safety);

// One message the outbox hands to the link.
struct OutboxMessage {
  std::uint64_t token = 0;  // names the event in Written() and Unsent()
  MessageKind kind = MessageKind::kLiveEvent;
  std::uint32_t type = mtStationEvent;
  std::vector<std::uint8_t> body;
  std::string path;  // the file it came from or was written to; "" for none
};

struct OutboxStatus {
  std::size_t spool_files = 0;  // waiting in the spool location
  std::optional<std::int64_t> spool_oldest_s;  // modification time of the oldest, seconds since 1970
  std::size_t rescue_files = 0;
  std::optional<std::int64_t> rescue_oldest_s;
  std::size_t memory = 0;        // held only in memory
  std::size_t lost = 0;          // lost since the start
  std::size_t undeletable = 0;   // delivered files whose delete failed
  std::size_t writes_pending = 0;
  bool pairing_certain = true;
};

class Outbox {
public:
  using SafeFn = std::function<void(Safety)>;
  using WakeFn = std::function<void()>;
  using SetAsideFn = std::function<void(const std::string& path)>;

  // fs and clock serve the spool locations; tick times the resend spacing,
  // the listings and the retries.
  Outbox(OutboxSettings settings, FileSystem& fs, TickClock& tick, DateTimeClock& clock);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Who to wake: the disk worker when there is disk work, the link when
  // Next() may have something new. Set before anything else is called.
  void SetWakeDisk(WakeFn wake) { wake_disk_ = std::move(wake); }
  void SetWakeLink(WakeFn wake) { wake_link_ = std::move(wake); }
  // Told of every malformed file set aside, for the operator's log.
  void SetOnSetAside(SetAsideFn on_set_aside) { on_set_aside_ = std::move(on_set_aside); }

  // ---- Start-up and shut-down (owner's thread) ----------------------------
  // Finishes what a crash left: temporary files that are whole get their
  // names (or are removed when their record is already published), torn
  // ones are removed. Runs the disk work itself. Call once, first.
  void Recover();
  // The last disk work: pending writes, events held only in memory. The
  // number of events lost (held in memory with no disk to take them).
  std::size_t Shutdown();

  // ---- The station's side -------------------------------------------------
  // Takes custody of a decoded event. on_safe is called once, when the station
  // may be told "OK" (see Safety), normally from the disk worker.
  void Accept(const StationEventBytes& record, SafeFn on_safe);

  // ---- The link's side ----------------------------------------------------
  void LinkUp();    // a connection was made: the pairing is certain again
  void LinkDown();  // the connection is gone: what awaited a reply is kept
  // The next event to send; nothing when there is none or the pairing is in
  // doubt.
  std::optional<OutboxMessage> Next();
  // The message's frame went out whole under this sequence number; its reply
  // is the next one read.
  void Written(std::uint64_t token, std::uint64_t sequence);
  // The message could not be written; it goes out again first.
  void Unsent(std::uint64_t token);
  // A message of the link's own (kHandshake or kPoll) went out; the next reply
  // answers it.
  void OwnMessageWritten(MessageKind kind);
  // How the read of the reply to the last message written ended.
  void ReplyRead(ReplyOutcome outcome);
  // A frame arrived that answers nothing written.
  void StrayFrame();
  // The link saw a poll answered on a quiet link.
  void PairingRestored();
  bool PairingCertain() const;

  // ---- The disk worker ----------------------------------------------------
  bool HasDiskWork() const;
  // Does everything pending: writes, deletes, listing and reading the next
  // spool file, setting malformed files aside.
  void DoDiskWork();

  // ---- The owner's tick ---------------------------------------------------
  // Asks for what falls due: events in memory to disk, failed deletes again,
  // the spool listed and counted (at most every kRelistSpacing).
  void Tick();
  // True while the tick should keep its short pace (events in memory).
  bool Busy() const;
  // The time until the tick has the spool listed and counted again.
  TickSpan UntilListingDue() const;
  OutboxStatus Status() const;

private:
  // An event of this run in custody, or a spool file being sent.
  struct Event {
    MessageKind kind = MessageKind::kLiveEvent;  // how it goes out
    std::uint32_t type = mtStationEvent;
    std::vector<std::uint8_t> body;  // the record, or a spool file's body
    std::string path;                // its file; "" while it has none
    std::size_t location = 0;        // the location holding path
    SafeFn on_safe;                  // until the station is told
    bool writing = false;            // its write is queued or under way
    bool in_memory = false;          // no disk took it
    bool delivered = false;          // the server took it over
    bool released = false;           // kept: it waits on disk like any spool file
    std::uint32_t sent_tick = 0;     // when it was last written to the link
  };
  struct Candidate {
    bool demoted = false;
    std::int64_t mtime_ns = 0;
    std::string path;
    std::size_t location = 0;
  };
  struct Awaiting {
    MessageKind kind = MessageKind::kHandshake;
    std::uint64_t token = 0;  // 0: a message of the link's own
    std::uint64_t sequence = 0;
  };
  // What one round of disk work does, taken under the lock and done outside it.
  struct DiskRound;

  using After = std::vector<std::function<void()>>;  // callbacks run once the lock is released
  struct PendingDelete {
    std::string path;
    std::size_t location = 0;
  };
  struct Undeletable {
    std::size_t location = 0;
  };
  // The files waiting in one location, as last counted and kept up to date
  // since: the count and the oldest time always agree (no count without a time).
  struct FileCount {
    std::size_t count = 0;
    std::optional<std::int64_t> oldest;  // seconds since 1970
  };

  Event* FindLocked(std::uint64_t token);
  OutboxMessage OfferLocked(std::uint64_t token);
  void UnsentLocked(std::uint64_t token);
  void JudgeLocked(const Awaiting& awaiting, ReplyOutcome outcome, bool doubt_counts);
  void SettleLocked(std::uint64_t token);
  void KeepLocked(std::uint64_t token, bool refused);
  void ForgetLocked(std::uint64_t token);
  void NoteRefusalLocked(const std::string& path);
  void SafeLocked(Event& event, Safety safety, After& after);
  void SetInMemoryLocked(Event& event, bool in_memory);
  void HoldInMemoryLocked(std::uint64_t token, After& after);
  void CountNewFileLocked(std::size_t location);
  bool HasDiskWorkLocked() const;
  bool ReadWantedLocked() const;
  void RunAfter(After& after);
  void WakeDisk();
  void WakeLink();

  DiskRound TakeRoundLocked(After& after);
  void PerformRound(DiskRound& round);
  void ApplyRoundLocked(DiskRound& round, After& after);
  void ApplyWriteLocked(std::uint64_t token, const LocationWrite& write, After& after);
  void ApplyDeleteLocked(const std::string& path, std::size_t location, const SysError& error);
  void ApplyListingLocked(const DiskRound& round);
  void ApplyReadLocked(const DiskRound& round);

  const OutboxSettings settings_;
  FileSystem& fs_;
  TickClock& tick_;
  WakeFn wake_disk_;
  WakeFn wake_link_;
  SetAsideFn on_set_aside_;

  // Lock order: disk_mutex_, then mutex_.
  std::mutex disk_mutex_;  // one DoDiskWork() at a time
  mutable std::mutex mutex_;

  // Guarded by disk_mutex_: the disk itself.
  SpoolLocations locations_;
  std::vector<SpoolCensus> censuses_;  // one a location, for counting between listings

  // Guarded by mutex_.
  std::uint64_t last_token_ = 0;
  std::map<std::uint64_t, Event> events_;  // every event of this run still in custody
  std::set<std::string> held_;             // files of events in custody: never listed
  std::deque<std::uint64_t> to_write_;     // accepted, write not begun
  std::deque<std::uint64_t> live_;         // to be sent as they arrived
  std::deque<std::uint64_t> memory_;       // held only in memory, waiting to be sent or written
  std::size_t memory_count_ = 0;           // events only memory holds, wherever they are
  std::optional<std::uint64_t> offered_;   // handed to the link, not yet written
  std::optional<Awaiting> awaiting_;       // written, its reply not yet read
  bool link_up_ = false;
  bool pairing_certain_ = true;

  // Spool files: the listing, the one being sent, the resend rules.
  std::deque<Candidate> candidates_;
  std::optional<OutboxMessage> ready_;  // the first candidate, read
  std::size_t ready_location_ = 0;
  bool spool_outstanding_ = false;      // a spool file is offered or awaits its reply
  bool spool_wait_ = false;             // spool_not_before_ applies
  std::uint32_t spool_not_before_ = 0;
  std::map<std::string, int> refusals_;
  std::set<std::string> demoted_;
  std::set<std::string> unreadable_;           // skipped until the next listing
  std::set<std::string> reported_unreadable_;  // reported once per run
  std::set<std::string> stuck_;                // malformed and cannot be set aside

  // Listing and counting.
  bool relist_due_ = true;
  bool oldest_due_ = true;
  std::uint32_t last_listing_tick_ = 0;  // the tick that last asked for a count
  std::uint32_t last_oldest_tick_ = 0;
  FileCount files_[2];
  bool listing_failed_[2] = {false, false};

  // Deletes: files the server has.
  std::deque<PendingDelete> to_delete_;
  std::map<std::string, Undeletable> undeletable_;
  std::uint32_t last_delete_retry_tick_ = 0;
  bool delete_retry_due_ = false;

  bool memory_retry_due_ = false;
  bool memory_all_due_ = false;  // the next retry takes every event, not one to probe the disk
  bool memory_reported_ = false;  // the current run of events in memory was reported
  bool overflowing_ = false;      // code 21 was written for the current run of losses
  std::size_t lost_ = 0;
};

}  // namespace drvvzt
