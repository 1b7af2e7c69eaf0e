// The outbox's custody rules as a state machine on a disk in memory: no
// threads, no sockets. The test plays the station (Accept), the link (Next,
// Written, ReplyRead, ...) and the disk worker (DoDiskWork), and looks at the
// disk after each step, and at what a power cut would leave of it.
#include "outbox/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "outbox/message_types.h"
#include "outbox/spool_store.h"
#include "platform/diagnostics.h"
#include "tests/support/crash_file_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/outbox_on_disk.h"

namespace drvvzt {
namespace {

using testing::CrashFileSystem;
using testing::FakeDateTimeClock;
using testing::FakeTickClock;
using testing::FaultyFileSystem;
using testing::ObjectOf;

// Used as the error directory; the refusing-disk test looks for error.txt here.
constexpr char kWork[] = "/work";
// Both prefixes end in '/', since file names are appended directly.
constexpr char kSpool[] = "/work/spool/";
constexpr char kRescue[] = "/work/rescue/";

StationEventBytes Record(std::int32_t object) { return testing::EventRecord(object); }

// The exact bytes of a spool file for one object, as text to compare with disk contents.
std::string FileBytes(std::int32_t object) {
  const auto content = SpoolFileContent(Record(object));
  return std::string(content.begin(), content.end());
}

class OutboxTest : public ::testing::Test {
protected:
  OutboxTest() { Make(); }
  ~OutboxTest() override { SetDiagnosticSink({}); }

  // Destroys any earlier outbox before building one with the given settings on the same disk and
  // clocks, then reinstalls the sink that fills `lines_`.
  void Make(OutboxSettings settings = Settings()) {
    outbox_.reset();
    outbox_ = std::make_unique<Outbox>(settings, files_, tick_, clock_);
    SetDiagnosticSink([this](Severity, const std::string& text) { lines_.push_back(text); });
  }
  static OutboxSettings Settings() {
    OutboxSettings settings;
    settings.spool_prefix = kSpool;
    settings.rescue_prefix = kRescue;
    settings.error_dir = kWork;
    return settings;
  }

  // The station hands over an event; what it was told is kept by object.
  void Accept(std::int32_t object) {
    // `told_` keeps the latest Safety per object; a missing key means the station has not been
    // answered yet.
    outbox_->Accept(Record(object), [this, object](Safety safety) { told_[object] = safety; });
  }
  void Disk() { outbox_->DoDiskWork(); }
  // The link takes the next message and writes it; the object it carried.
  std::optional<OutboxMessage> SendNext() {
    // Every written message gets the next sequence number, starting at 1.
    std::optional<OutboxMessage> message = outbox_->Next();
    if (message) outbox_->Written(message->token, ++sequence_);
    return message;
  }
  // Lists the objects of complete spool files in one directory, sorted, so on-disk order never
  // matters.
  std::vector<std::int32_t> SpoolObjects(const std::string& dir = kSpool) {
    std::vector<std::int32_t> objects;
    for (const std::string& name : disk_.Names(dir)) {
      if (!IsSpoolFileName(name, "")) continue;
      const std::string bytes = *disk_.Content(dir + name);
      // Files of any other size, such as torn records or renamed aside files, are left out.
      if (bytes.size() == kSpoolFileSize) {
        // The object is decoded from the 22 bytes that follow the first 4.
        objects.push_back(ObjectOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4, 22)));
      }
    }
    std::sort(objects.begin(), objects.end());
    return objects;
  }
  // True when any captured diagnostic contains `part`.
  bool SaidSomething(const std::string& part) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

  // The true store: the test reads and seeds it directly, while the outbox reaches it only through
  // `files_`.
  CrashFileSystem disk_;
  // Failures injected here affect the outbox but not the test's own reads of `disk_`.
  FaultyFileSystem files_{disk_};
  FakeTickClock tick_;
  FakeDateTimeClock clock_;
  // Declared after the disk and clocks, so it is destroyed before them.
  std::unique_ptr<Outbox> outbox_;
  std::map<std::int32_t, Safety> told_;
  std::vector<std::string> lines_;
  std::uint64_t sequence_ = 0;
};

// ---- The rules table ----------------------------------------------------------------

struct ReplyCase {
  // Used as the instance name and by PrintTo.
  const char* name;
  MessageKind kind;       // kLiveEvent or kSpoolFile
  ReplyOutcome reply;
  bool in_doubt;          // the pairing was lost before the reply
  bool file_stays;        // the event's file is still on disk afterwards
  bool sent_again;        // the event goes out again (after a reconnection
                          // for a live one, after the spacing for a spool file)
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// The fixture's disk and helpers, with one table row as the parameter.
class ReplyTable : public OutboxTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTable, TheReplyDecidesTheEventsFate) {
  const ReplyCase& c = GetParam();
  // A spool case starts from a durable file that the first disk work lists and reads; a live case
  // accepts the event after LinkUp and lets the disk work write it ahead.
  if (c.kind == MessageKind::kSpoolFile) {
    disk_.PutDurable(std::string(kSpool) + "5265C00.dd8", FileBytes(7));
    outbox_->LinkUp();
    Disk();  // listed and read
  } else {
    outbox_->LinkUp();
    Accept(7);
    Disk();  // written ahead
    ASSERT_EQ(told_[7], Safety::kOnDisk);
  }
  const std::optional<OutboxMessage> sent = SendNext();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, c.kind);
  EXPECT_EQ(ObjectOf(sent->body), 7);
  // A stray frame before the reply puts the pairing in doubt, so the reply cannot be matched to
  // this message.
  if (c.in_doubt) outbox_->StrayFrame();
  outbox_->ReplyRead(c.reply);
  Disk();

  // In every row, the file stays exactly when the event is sent again.
  EXPECT_EQ(SpoolObjects(), c.file_stays ? std::vector<std::int32_t>{7} : std::vector<std::int32_t>{});

  // Whatever the reply, a new connection is certain again; the event goes
  // out again exactly when it was kept.
  outbox_->LinkDown();
  // Reconnecting and waiting past the spacing clears both reasons a kept event could be held back,
  // so Next shows only whether it was kept.
  outbox_->LinkUp();
  tick_.Advance(kSpoolResendSpacing + TickSpan(1));
  Disk();
  const std::optional<OutboxMessage> again = outbox_->Next();
  EXPECT_EQ(again.has_value(), c.sent_again);
  if (again) {
    EXPECT_EQ(again->kind, MessageKind::kSpoolFile) << "a kept event waits on disk";
    EXPECT_EQ(ObjectOf(again->body), 7);
  }
}

// A live event is settled by a spool acknowledgement or any other reply, but a spool file only by
// a spool acknowledgement; refusals, invalid replies, silence and any reply in doubt keep the
// file.
INSTANTIATE_TEST_SUITE_P(
    Outbox, ReplyTable,
    ::testing::Values(
        ReplyCase{"live_spool_ack", MessageKind::kLiveEvent, ReplyOutcome::kSpoolAck, false, false, false},
        ReplyCase{"live_other_reply", MessageKind::kLiveEvent, ReplyOutcome::kOther, false, false, false},
        ReplyCase{"live_refusal", MessageKind::kLiveEvent, ReplyOutcome::kRefusal, false, true, true},
        ReplyCase{"live_wrong_markers", MessageKind::kLiveEvent, ReplyOutcome::kInvalid, false, true, true},
        ReplyCase{"live_no_reply", MessageKind::kLiveEvent, ReplyOutcome::kNone, false, true, true},
        ReplyCase{"live_ack_in_doubt", MessageKind::kLiveEvent, ReplyOutcome::kSpoolAck, true, true, true},
        ReplyCase{"live_other_in_doubt", MessageKind::kLiveEvent, ReplyOutcome::kOther, true, true, true},
        ReplyCase{"spool_spool_ack", MessageKind::kSpoolFile, ReplyOutcome::kSpoolAck, false, false, false},
        ReplyCase{"spool_other_reply", MessageKind::kSpoolFile, ReplyOutcome::kOther, false, true, true},
        ReplyCase{"spool_refusal", MessageKind::kSpoolFile, ReplyOutcome::kRefusal, false, true, true},
        ReplyCase{"spool_wrong_markers", MessageKind::kSpoolFile, ReplyOutcome::kInvalid, false, true, true},
        ReplyCase{"spool_no_reply", MessageKind::kSpoolFile, ReplyOutcome::kNone, false, true, true},
        ReplyCase{"spool_ack_in_doubt", MessageKind::kSpoolFile, ReplyOutcome::kSpoolAck, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// For handshake and poll messages, no reply ever decides an event's fate; only silence puts the
// pairing in doubt.
TEST(CustodyRules, OwnMessagesOnlyMoveThePairing) {
  for (MessageKind kind : {MessageKind::kHandshake, MessageKind::kPoll}) {
    for (ReplyOutcome reply : {ReplyOutcome::kNone, ReplyOutcome::kInvalid, ReplyOutcome::kSpoolAck,
                               ReplyOutcome::kRefusal, ReplyOutcome::kOther}) {
      const CustodyVerdict verdict = JudgeReply(kind, reply, true);
      EXPECT_EQ(verdict.fate, EventFate::kNone) << MessageKindName(kind) << " / " << ReplyOutcomeName(reply);
      EXPECT_EQ(verdict.doubt, reply == ReplyOutcome::kNone) << MessageKindName(kind) << " / "
                                                              << ReplyOutcomeName(reply);
    }
  }
  EXPECT_EQ(ClassifyReply(mtSpoolAck), ReplyOutcome::kSpoolAck);
  for (std::uint32_t refusal : {mtClose, mtDisconnect, mtDenied}) EXPECT_EQ(ClassifyReply(refusal), ReplyOutcome::kRefusal);
  // Any type that is neither an acknowledgement nor a refusal, including an arbitrary value,
  // counts as kOther.
  for (std::uint32_t other : {mtPoll, mtAccepted, mtPing, 0x12345678u}) EXPECT_EQ(ClassifyReply(other), ReplyOutcome::kOther);
  // No reply at all is kNone.
  EXPECT_EQ(ClassifyReply(std::nullopt), ReplyOutcome::kNone);
}

// ---- The pairing ---------------------------------------------------------------------

TEST_F(OutboxTest, NothingGoesOutWhileThePairingIsInDoubt) {
  outbox_->LinkUp();
  // The poll goes unanswered, so a late answer could still be paired with the next message.
  outbox_->OwnMessageWritten(MessageKind::kPoll);
  outbox_->ReplyRead(ReplyOutcome::kNone);  // the poll's answer may still come
  Accept(1);
  Disk();
  // The event is on disk, but Next offers nothing until PairingRestored.
  EXPECT_FALSE(outbox_->PairingCertain());
  EXPECT_FALSE(outbox_->Next());
  outbox_->PairingRestored();
  const std::optional<OutboxMessage> sent = outbox_->Next();
  ASSERT_TRUE(sent);
  EXPECT_EQ(ObjectOf(sent->body), 1);
}

// ---- "OK" and the disk ------------------------------------------------------------------

TEST_F(OutboxTest, TheStationIsToldOnlyOnceTheEventIsDurable) {
  Accept(1);
  // Before disk work, the callback has not run at all.
  EXPECT_EQ(told_.count(1), 0u) << "nothing is on disk yet";
  // A power cut at this point would leave the spool directory empty.
  EXPECT_EQ(disk_.AfterPowerCut()->Names(kSpool), std::vector<std::string>{});
  Disk();
  ASSERT_EQ(told_.count(1), 1u);
  EXPECT_EQ(told_[1], Safety::kOnDisk);
  // What a power cut right after the "OK" leaves: the whole record.
  const auto after = disk_.AfterPowerCut();
  const std::vector<std::string> names = after->Names(kSpool);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(after->Content(std::string(kSpool) + names[0]), FileBytes(1));
}

TEST_F(OutboxTest, EventsWrittenTogetherShareOneFlushOfTheDirectory) {
  // The first event also creates the directory; counting starts after it so that fsync is
  // excluded.
  Accept(1);
  Disk();  // makes the spool directory
  const int before = files_.Calls("fsync");
  for (int object = 2; object <= 6; ++object) Accept(object);
  Disk();
  EXPECT_EQ(SpoolObjects(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  // One flush per file, and one for the directory.
  EXPECT_EQ(files_.Calls("fsync") - before, 5 + 1);
}

TEST_F(OutboxTest, TheFrameDoesNotWaitForTheDisk) {
  outbox_->LinkUp();
  // No disk work yet, so the event can be offered before it is written.
  Accept(1);
  const std::optional<OutboxMessage> sent = SendNext();
  ASSERT_TRUE(sent) << "a live event goes out before its write";
  // The server settles the live event before the pending write runs, so the write is dropped.
  outbox_->ReplyRead(ReplyOutcome::kOther);
  Disk();
  // The server took it before the disk did: nothing was written at all.
  EXPECT_EQ(told_[1], Safety::kAtServer);
  EXPECT_EQ(files_.Calls("write"), 0);
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{});
}

TEST_F(OutboxTest, WithTheLinkDownEventsWaitOnDiskAndGoOutOldestFirstWhenItComes) {
  Accept(1);
  Disk();
  Accept(2);
  Disk();
  // Its name places it after the two spooled events, so it must go last even though it is in the
  // rescue directory.
  disk_.PutDurable(std::string(kRescue) + "7000000.dd8", FileBytes(3));  // the newest
  // Nothing is offered while the link is down.
  EXPECT_FALSE(outbox_->Next());
  outbox_->LinkUp();
  Disk();
  std::vector<std::int32_t> order;
  for (int i = 0; i < 3; ++i) {
    const std::optional<OutboxMessage> sent = SendNext();
    ASSERT_TRUE(sent) << i;
    order.push_back(ObjectOf(sent->body));
    // While one spool file awaits its reply, Next offers no other.
    EXPECT_FALSE(outbox_->Next()) << "one spool file at a time";
    outbox_->ReplyRead(ReplyOutcome::kSpoolAck);
    Disk();
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{});
  EXPECT_EQ(SpoolObjects(kRescue), std::vector<std::int32_t>{});
}

// A spool file answered with kOther stays on disk and is offered again, first after the spacing;
// after kSpoolRefusalLimit such replies it moves behind the others.
TEST_F(OutboxTest, ARefusedSpoolFileGoesAgainAfterTheSpacingAndAfterTheOthersOnceItKeepsBeingRefused) {
  disk_.PutDurable(std::string(kSpool) + "5265C00.dd8", FileBytes(1));
  disk_.PutDurable(std::string(kSpool) + "5265C01.dd8", FileBytes(2));
  outbox_->LinkUp();
  Disk();
  for (int refusal = 1; refusal <= kSpoolRefusalLimit; ++refusal) {
    const std::optional<OutboxMessage> sent = SendNext();
    ASSERT_TRUE(sent) << refusal;
    EXPECT_EQ(ObjectOf(sent->body), 1) << refusal;
    outbox_->ReplyRead(ReplyOutcome::kOther);
    Disk();
    // Breaking before the clock moves shows that file 2 goes out with no waiting.
    if (refusal == kSpoolRefusalLimit) break;
    EXPECT_FALSE(outbox_->Next()) << "not before the spacing";
    tick_.Advance(kSpoolResendSpacing + TickSpan(1));
  }
  // Demoted: the other file goes first, at once.
  const std::optional<OutboxMessage> other = SendNext();
  ASSERT_TRUE(other);
  EXPECT_EQ(ObjectOf(other->body), 2);
  EXPECT_TRUE(SaidSomething("retried after the other files"));
}

TEST_F(OutboxTest, LiveEventsBeyondTheLiveCapacityWaitOnDisk) {
  OutboxSettings settings = Settings();
  // Only two live events fit; the third is offered later as a spool file.
  settings.live_capacity = 2;
  Make(settings);
  outbox_->LinkUp();
  for (int object = 1; object <= 3; ++object) Accept(object);
  Disk();
  std::vector<std::pair<std::int32_t, MessageKind>> sent;
  while (std::optional<OutboxMessage> message = SendNext()) {
    sent.emplace_back(ObjectOf(message->body), message->kind);
    outbox_->ReplyRead(message->kind == MessageKind::kSpoolFile ? ReplyOutcome::kSpoolAck : ReplyOutcome::kOther);
    Disk();
  }
  EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, MessageKind>>{
                      {1, MessageKind::kLiveEvent}, {2, MessageKind::kLiveEvent}, {3, MessageKind::kSpoolFile}}));
  // All three were written ahead, so each was told kOnDisk before being sent.
  for (int object = 1; object <= 3; ++object) EXPECT_EQ(told_[object], Safety::kOnDisk) << object;
}

TEST_F(OutboxTest, WithoutAServerEverythingIsSpooledAndNothingOffered) {
  OutboxSettings settings = Settings();
  // Without a server link, even an accepted event with the link up is only spooled.
  settings.server_link = false;
  Make(settings);
  outbox_->LinkUp();
  Accept(1);
  Disk();
  EXPECT_FALSE(outbox_->Next());
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{1});
}

TEST_F(OutboxTest, NotSendToDiskDropsEventsOnlyWhileTheLinkIsDown) {
  OutboxSettings settings = Settings();
  settings.drop_while_down = true;
  Make(settings);
  Accept(1);
  // While the link is down the event is dropped at once, with no disk work; once the link is up,
  // events are written as usual.
  EXPECT_EQ(told_[1], Safety::kDropped);
  outbox_->LinkUp();
  Accept(2);
  Disk();
  EXPECT_EQ(told_[2], Safety::kOnDisk);
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{2});
}

// ---- A disk that refuses -------------------------------------------------------------------

TEST_F(OutboxTest, ASpoolLocationThatRefusesSendsEventsToTheRescueDirectory) {
  // Only writes under the spool prefix fail, so the rescue directory takes the record.
  files_.FailEvery("write", ErrorKind::kNoSpace, kSpool);
  Accept(1);
  Disk();
  EXPECT_EQ(told_[1], Safety::kOnDisk);
  EXPECT_EQ(SpoolObjects(kRescue), std::vector<std::int32_t>{1});
  EXPECT_TRUE(SaidSomething("refuses records"));
  EXPECT_TRUE(disk_.Content("/work/error.txt").has_value()) << "code 21";
}

TEST_F(OutboxTest, EventsNoDiskTakesAreHeldInMemoryUntilOneDoes) {
  // Every write fails in both locations, so all three events stay in memory and are still
  // answered.
  files_.FailEvery("write", ErrorKind::kIo);
  for (int object = 1; object <= 3; ++object) Accept(object);
  Disk();
  EXPECT_EQ(told_[1], Safety::kInMemory) << "the line is never blocked";
  EXPECT_EQ(outbox_->Status().memory, 3u);
  EXPECT_TRUE(outbox_->Busy());
  // While the disk refuses, a tick costs one attempt, not one per event.
  const int writes = files_.Calls("write");
  outbox_->Tick();
  Disk();
  // Two writes: one held event tried at the spool and then at the rescue location.
  EXPECT_EQ(files_.Calls("write") - writes, 2) << "one event, at both locations";
  files_.Heal();
  // Once the disk takes writes again, the next tick and disk work flush all three from memory.
  outbox_->Tick();
  Disk();
  EXPECT_EQ(outbox_->Status().memory, 0u);
  EXPECT_EQ(SpoolObjects(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(OutboxTest, ALiveEventOnlyMemoryHoldsIsWrittenAtTheStopOnceTheDiskTakesIt) {
  outbox_->LinkUp();
  files_.FailEvery("write", ErrorKind::kIo);
  Accept(1);
  Disk();
  EXPECT_EQ(told_[1], Safety::kInMemory);
  outbox_->LinkDown();  // it never went out
  files_.Heal();
  // Shutdown writes the held event and returns 0, as it did not lose any.
  EXPECT_EQ(outbox_->Shutdown(), 0u);
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{1});
}

TEST_F(OutboxTest, AnEventNothingCanKeepIsNotAcknowledged) {
  OutboxSettings settings = Settings();
  // Room for one event in memory while every write fails.
  settings.memory_capacity = 1;
  Make(settings);
  files_.FailEvery("write", ErrorKind::kIo);
  Accept(1);
  Accept(2);
  Disk();
  EXPECT_EQ(told_[1], Safety::kInMemory);
  // The second event fits nowhere, so the station is told kLost and the lost count rises.
  EXPECT_EQ(told_[2], Safety::kLost);
  EXPECT_EQ(outbox_->Status().lost, 1u);
  // Shut down with the disk still refusing: the one in memory is lost too.
  EXPECT_EQ(outbox_->Shutdown(), 1u);
}

// An event held in memory is offered from memory once the link comes up; after the server settles
// it, nothing remains to lose at shutdown.
TEST_F(OutboxTest, InMemoryEventsGoToTheServerFromMemory) {
  files_.FailEvery("write", ErrorKind::kIo);
  Accept(1);
  Disk();
  outbox_->LinkUp();
  const std::optional<OutboxMessage> sent = SendNext();
  ASSERT_TRUE(sent);
  EXPECT_EQ(ObjectOf(sent->body), 1);
  outbox_->ReplyRead(ReplyOutcome::kOther);
  Disk();
  EXPECT_EQ(outbox_->Status().memory, 0u) << "the server has it";
  EXPECT_EQ(outbox_->Shutdown(), 0u);
}

// ---- A delete that fails -------------------------------------------------------------------

TEST_F(OutboxTest, ADeliveredFileThatCannotBeRemovedIsNeverSentAgainAndIsReportedOnce) {
  disk_.PutDurable(std::string(kSpool) + "5265C00.dd8", FileBytes(1));
  // Deleting in the spool fails, so the acknowledged file stays on disk and is counted as
  // undeletable.
  files_.FailEvery("unlink", ErrorKind::kReadOnly, kSpool);
  outbox_->LinkUp();
  Disk();
  ASSERT_TRUE(SendNext());
  outbox_->ReplyRead(ReplyOutcome::kSpoolAck);
  Disk();
  EXPECT_EQ(outbox_->Status().undeletable, 1u);
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{1});
  // Counted right after the first failure; the loop below must add no second report.
  const auto reports = std::count_if(lines_.begin(), lines_.end(), [](const std::string& line) {
    return line.find("cannot be removed") != std::string::npos;
  });
  // Listing again and again, and retrying the delete, never sends it again.
  for (int round = 0; round < 5; ++round) {
    // Each round passes the delete-retry delay, so retries really happen while the disk still
    // refuses.
    tick_.Advance(kDeleteRetry + TickSpan(1));
    outbox_->Tick();
    Disk();
    EXPECT_FALSE(outbox_->Next()) << round;
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                          [](const std::string& line) { return line.find("cannot be removed") != std::string::npos; }),
            1);
  // Once the disk allows deletion again, the next retry removes the file and clears the count.
  files_.Heal();
  tick_.Advance(kDeleteRetry + TickSpan(1));
  outbox_->Tick();
  Disk();
  EXPECT_EQ(outbox_->Status().undeletable, 0u);
  EXPECT_EQ(SpoolObjects(), std::vector<std::int32_t>{});
}

// ---- Files that cannot be sent ---------------------------------------------------------------

TEST_F(OutboxTest, AMalformedFileIsSetAsideAndAnUnreadableOneTriedAgainLater) {
  // The short file is renamed with ".bad", the unreadable one is skipped but left in place, so
  // object 3 goes first.
  disk_.PutDurable(std::string(kSpool) + "5265C00.dd8", "ab");  // shorter than a message type
  disk_.PutDurable(std::string(kSpool) + "5265C01.dd8", FileBytes(2));
  disk_.PutDurable(std::string(kSpool) + "5265C02.dd8", FileBytes(3));
  files_.FailOn("read", ErrorKind::kIo, std::string(kSpool) + "5265C01.dd8");
  outbox_->LinkUp();
  Disk();
  const std::optional<OutboxMessage> sent = SendNext();
  ASSERT_TRUE(sent);
  EXPECT_EQ(ObjectOf(sent->body), 3);
  EXPECT_EQ(disk_.Content(std::string(kSpool) + "5265C00.dd8.bad"), "ab");
  EXPECT_EQ(disk_.Content(std::string(kSpool) + "5265C01.dd8"), FileBytes(2)) << "never set aside for a read error";
  outbox_->ReplyRead(ReplyOutcome::kSpoolAck);
  files_.Heal();
  // After the acknowledgement the list is empty, so the directory is listed again and the file
  // that failed to read is offered now.
  Disk();  // the list ran dry: listed again, and the one unreadable before goes now
  const std::optional<OutboxMessage> later = SendNext();
  ASSERT_TRUE(later);
  EXPECT_EQ(ObjectOf(later->body), 2);
}

// ---- A restart after a crash ---------------------------------------------------------------

TEST_F(OutboxTest, RecoveryFinishesWholeTemporariesAndRemovesTornOrPublishedOnes) {
  // A whole temporary is published under its final name, the 10-byte torn one is removed, and the
  // temporary whose published name already exists is removed too.
  const std::string whole = FileBytes(1);
  disk_.PutDurable(std::string(kSpool) + "6000000-1-1.dd8-tmp", whole);
  disk_.PutDurable(std::string(kSpool) + "6000001-1-2.dd8-tmp", whole.substr(0, 10));
  // Published already: the crash came between the new name and the removal
  // of the temporary one.
  disk_.PutDurable(std::string(kSpool) + "6000002.dd8", FileBytes(3));
  // Gives the published file a second name, the state a crash leaves between publishing and
  // removing the temporary.
  ASSERT_TRUE(disk_.Link(std::string(kSpool) + "6000002.dd8", std::string(kSpool) + "6000002-1-3.dd8-tmp").ok());
  outbox_->Recover();
  // Exactly the two published names remain, with no temporaries.
  EXPECT_EQ(disk_.Names(kSpool), (std::vector<std::string>{"6000000.dd8", "6000002.dd8"}));
  EXPECT_EQ(SpoolObjects(), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(outbox_->Status().spool_files, 2u);
  // Recovery also fills the status counts, including the oldest age.
  EXPECT_TRUE(outbox_->Status().spool_oldest_s.has_value());
}

}  // namespace
}  // namespace drvvzt
