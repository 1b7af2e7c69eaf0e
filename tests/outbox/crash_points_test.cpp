// Every crash point of a scripted day of the outbox. The day runs on a disk
// that knows what a power cut keeps (crash_file_system.h); it is run once to
// count its disk calls, then once for every call k, with the power going at
// call k. The disk a power cut leaves is then started on by a new outbox
// (recovery) and drained to a server that takes everything, and the checks
// are made:
//  - every event the station was told "OK" for before the crash is at the
//    server (it took it before the crash) or reaches it after the restart;
//  - no spool file is torn: each is 26 bytes, a valid record;
//  - recovery leaves no temporary file behind;
//  - an event may reach the server twice (counted), never zero times.
// Then the same with a second power cut at every call of the restart.
//
// The model: the strict POSIX rules of crash_file_system.h, with the data a
// file had not flushed lost entirely, and again with all of it but its last
// byte kept (a torn write).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outbox/outbox.h"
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

constexpr const char* kSpool = testing::OutboxOnDisk::kSpool;
constexpr const char* kRescue = testing::OutboxOnDisk::kRescue;

OutboxSettings Settings() { return testing::OutboxOnDisk::Settings(); }

StationEventBytes Record(std::int32_t object) { return testing::EventRecord(object); }

// What one run saw: who was told "OK", and what the server took.
struct DayRecord {
  std::set<std::int32_t> acknowledged;        // "OK" went to the station before the crash
  std::multiset<std::int32_t> server;         // settled at the server before the crash
};

// The outbox's day, against one disk. Everything the outbox is told after the
// power went is void: the process died there.
class Day {
public:
  Day(CrashFileSystem& disk, DayRecord& run) : disk_(disk), files_(disk), run_(run) {
    outbox_ = std::make_unique<Outbox>(Settings(), files_, tick_, clock_);
  }

  void Play() {
    outbox_->Recover();
    // Live events while the link is up: answered, settled by an
    // acknowledgement, unanswered.
    outbox_->LinkUp();
    for (std::int32_t object : {1, 2, 3}) Accept(object);
    Exchange(ReplyOutcome::kOther);
    Disk();
    Exchange(ReplyOutcome::kSpoolAck);
    Exchange(ReplyOutcome::kNone);  // the pairing is lost
    outbox_->LinkDown();
    Disk();
    // The link is down: events are spooled.
    for (std::int32_t object : {4, 5, 6}) Accept(object);
    Disk();
    // A reconnection and a drain with acknowledgements, a refusal, and a
    // delete that fails.
    outbox_->LinkUp();
    Disk();
    Exchange(ReplyOutcome::kSpoolAck);
    Exchange(ReplyOutcome::kRefusal);
    outbox_->LinkDown();
    outbox_->LinkUp();
    Disk();
    files_.FailNth("unlink", 1, ErrorKind::kIo);
    Exchange(ReplyOutcome::kSpoolAck);
    Accept(7);  // live, in the middle of the drain
    for (int i = 0; i < 6; ++i) Exchange(ReplyOutcome::kSpoolAck);
    tick_.Advance(kDeleteRetry + TickSpan(1));
    outbox_->Tick();
    Disk();
  }

  // Starts on the disk and sends everything to a server that takes it.
  std::multiset<std::int32_t> Drain() {
    outbox_->Recover();
    outbox_->LinkUp();
    std::multiset<std::int32_t> received;
    for (int guard = 0; guard < 200; ++guard) {
      Disk();
      std::optional<OutboxMessage> message = outbox_->Next();
      if (!message) break;
      outbox_->Written(message->token, ++sequence_);
      if (!disk_.Crashed()) received.insert(ObjectOf(message->body));
      outbox_->ReplyRead(message->kind == MessageKind::kSpoolFile ? ReplyOutcome::kSpoolAck : ReplyOutcome::kOther);
    }
    Disk();
    return received;
  }

private:
  void Accept(std::int32_t object) {
    outbox_->Accept(Record(object), [this, object](Safety safety) {
      const bool safe = safety == Safety::kOnDisk || safety == Safety::kAtServer || safety == Safety::kInMemory;
      if (safe && !disk_.Crashed()) run_.acknowledged.insert(object);
    });
  }
  void Disk() { outbox_->DoDiskWork(); }
  // One message out and its reply in; the server keeps what it settles.
  void Exchange(ReplyOutcome reply) {
    Disk();
    std::optional<OutboxMessage> message = outbox_->Next();
    if (!message) return;
    outbox_->Written(message->token, ++sequence_);
    const bool settles = reply == ReplyOutcome::kSpoolAck ||
                         (reply == ReplyOutcome::kOther && message->kind == MessageKind::kLiveEvent);
    if (settles && !disk_.Crashed()) run_.server.insert(ObjectOf(message->body));
    outbox_->ReplyRead(reply);
    Disk();
  }

  CrashFileSystem& disk_;
  FaultyFileSystem files_;
  DayRecord& run_;
  FakeTickClock tick_;
  FakeDateTimeClock clock_;
  std::unique_ptr<Outbox> outbox_;
  std::uint64_t sequence_ = 0;
};

// A disk with a leftover of an earlier crash: a whole temporary file.
std::unique_ptr<CrashFileSystem> StartingDisk() {
  auto disk = std::make_unique<CrashFileSystem>();
  const auto whole = SpoolFileContent(Record(9));
  disk->PutDurable(std::string(kSpool) + "5265C00-7-1.dd8-tmp", std::string(whole.begin(), whole.end()));
  return disk;
}

// Torn spool files and temporaries left behind, as text; "" when none.
std::string Problems(const CrashFileSystem& disk, bool after_recovery) {
  std::string problems;
  for (const char* dir : {kSpool, kRescue}) {
    for (const std::string& name : disk.Names(dir)) {
      const std::string path = std::string(dir) + name;
      const std::optional<SpoolFileKind> kind = ClassifySpoolName(name, "");
      if (kind == SpoolFileKind::kWaiting && !IsCompleteRecordFile(*disk.Content(path))) {
        problems += " torn " + path;
      }
      if (kind == SpoolFileKind::kTemporary && after_recovery) problems += " left " + path;
    }
  }
  return problems;
}

struct Tally {
  std::size_t states = 0;
  std::size_t duplicates = 0;
  std::size_t lost = 0;
};

// Checks one crash state: the disk `after` a power cut, the run before it.
// `second_crash` (0: none) makes the restart itself lose its power at that call.
void CheckState(const CrashFileSystem& crashed_disk, CrashFileSystem::Unflushed unflushed, const DayRecord& run,
                std::uint64_t second_crash, const std::string& where, Tally& tally) {
  std::unique_ptr<CrashFileSystem> disk = crashed_disk.AfterPowerCut(unflushed);
  EXPECT_EQ(Problems(*disk, false).find("torn"), std::string::npos) << where << Problems(*disk, false);
  std::multiset<std::int32_t> received = run.server;
  if (second_crash > 0) {
    DayRecord ignored;
    disk->CrashAt(second_crash);
    Day restart(*disk, ignored);
    for (std::int32_t object : restart.Drain()) received.insert(object);
    disk = disk->AfterPowerCut(unflushed);
  }
  DayRecord ignored;
  Day restart(*disk, ignored);
  for (std::int32_t object : restart.Drain()) received.insert(object);
  ++tally.states;
  for (std::int32_t object : run.acknowledged) {
    if (received.count(object) == 0) {
      ++tally.lost;
      ADD_FAILURE() << where << ": event " << object << " was acknowledged and is lost";
    }
  }
  for (std::int32_t object : std::set<std::int32_t>(received.begin(), received.end())) {
    if (received.count(object) > 1) tally.duplicates += received.count(object) - 1;
  }
  EXPECT_EQ(Problems(*disk, true), "") << where;
}

// Calls the restart of a disk makes before it is drained.
std::uint64_t RestartOperations(const CrashFileSystem& crashed_disk, CrashFileSystem::Unflushed unflushed) {
  std::unique_ptr<CrashFileSystem> disk = crashed_disk.AfterPowerCut(unflushed);
  DayRecord ignored;
  Day restart(*disk, ignored);
  (void)restart.Drain();
  return disk->Operations();
}

class CrashPoints : public ::testing::TestWithParam<CrashFileSystem::Unflushed> {
protected:
  void SetUp() override { SetDiagnosticSink([](Severity, const std::string&) {}); }
  void TearDown() override { SetDiagnosticSink({}); }
};

TEST_P(CrashPoints, NoAcknowledgedEventIsLostWhereverThePowerGoes) {
  const CrashFileSystem::Unflushed unflushed = GetParam();
  std::uint64_t calls = 0;
  {
    std::unique_ptr<CrashFileSystem> disk = StartingDisk();
    DayRecord run;
    Day(*disk, run).Play();
    calls = disk->Operations();
    // Without a crash every event acknowledged reaches the server.
    EXPECT_EQ(run.acknowledged, (std::set<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
  }
  ASSERT_GT(calls, 100u);
  Tally once;
  Tally twice;
  for (std::uint64_t k = 1; k <= calls + 1; ++k) {
    std::unique_ptr<CrashFileSystem> disk = StartingDisk();
    disk->CrashAt(k);
    DayRecord run;
    Day(*disk, run).Play();
    const std::string where = "power cut at call " + std::to_string(k);
    CheckState(*disk, unflushed, run, 0, where, once);
    const std::uint64_t restart_calls = RestartOperations(*disk, unflushed);
    for (std::uint64_t k2 = 1; k2 <= restart_calls; ++k2) {
      CheckState(*disk, unflushed, run, k2, where + ", again at call " + std::to_string(k2) + " of the restart",
                 twice);
    }
  }
  std::printf("crash points: %llu calls of the day; %zu crash states after one power cut, %zu after a second "
              "during the restart; %zu duplicates seen; %zu events lost\n",
              static_cast<unsigned long long>(calls), once.states, twice.states, once.duplicates + twice.duplicates,
              once.lost + twice.lost);
  EXPECT_GE(once.states + twice.states, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Outbox, CrashPoints,
                         ::testing::Values(CrashFileSystem::Unflushed::kNothing,
                                           CrashFileSystem::Unflushed::kAllButLastByte),
                         [](const auto& info) {
                           return info.param == CrashFileSystem::Unflushed::kNothing ? std::string("unflushed_lost")
                                                                                     : std::string("torn_writes");
                         });

}  // namespace
}  // namespace drvvzt
