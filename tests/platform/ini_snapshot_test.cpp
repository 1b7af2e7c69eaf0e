// The settled reading of drvvzt.ini: a half-written file is never used, a
// settled change is, an unchanged file is not read again.
#include "platform/ini_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/captured_reports.h"
#include "tests/support/ini_edits.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::FakeWallClock;
using testing::kNsPerSecond;
using testing::ReplaceByRename;
using testing::RewriteInPlace;

const std::string kOld = "[ServerHost]\nAddress=192.0.2.10\nPort=2000\n[Razdels]\n1234_1=5678\n";
const std::string kNew = "[ServerHost]\nAddress=192.0.2.99\nPort=3000\n[Razdels]\n1234_1=42\n";

class IniSnapshotTest : public ::testing::Test {
protected:
  std::string Address() { return snapshot.ReadString("ServerHost", "Address", "127.0.0.1"); }
  std::int32_t Port() { return snapshot.ReadInteger("ServerHost", "Port", 12543); }
  std::int32_t Razdel() { return snapshot.ReadInteger("Razdels", "1234_1", -1); }
  // A first reading of kOld, written long ago.
  void StartWithOld() {
    dir.Write("drvvzt.ini", kOld);
    testing::SetModificationTime(ini, clock.Now() - 3600 * kNsPerSecond);
    ASSERT_EQ(Address(), "192.0.2.10");
  }
  void ExpectOld() {
    EXPECT_EQ(Address(), "192.0.2.10");
    EXPECT_EQ(Port(), 2000);
    EXPECT_EQ(Razdel(), 5678);
  }
  void ExpectNew() {
    EXPECT_EQ(Address(), "192.0.2.99");
    EXPECT_EQ(Port(), 3000);
    EXPECT_EQ(Razdel(), 42);
  }

  testing::TempDir dir;
  const std::string ini = dir.File("drvvzt.ini");
  FakeWallClock clock;
  // Looking at every lookup, so that the rule can be seen to the millisecond.
  IniSnapshot snapshot{ini, clock.Function(), 0};
};

TEST_F(IniSnapshotTest, FirstLookupTakesTheFileAsItIs) {
  // Even a file written this very moment: there is nothing older to use.
  dir.Write("drvvzt.ini", "[serverhost]\n  ADDRESS = 192.0.2.10 \nPort=0x10\n");
  EXPECT_EQ(snapshot.ReadString("ServerHost", "Address", ""), "192.0.2.10");
  EXPECT_EQ(snapshot.ReadInteger("SERVERHOST", "port", 0), 16);
  EXPECT_EQ(snapshot.ReadInteger("ServerHost", "Missing", 7), 7);

  IniSnapshot absent(dir.File("absent.ini"), clock.Function(), 0);
  EXPECT_EQ(absent.ReadString("ServerHost", "Address", "127.0.0.1"), "127.0.0.1");
  EXPECT_FALSE(absent.LastError());
}

TEST_F(IniSnapshotTest, InPlaceRewriteIsUsedOnlyOnceASecondOld) {
  StartWithOld();
  // The editor has truncated the file and written its first bytes.
  RewriteInPlace(ini, kNew.substr(0, 17), clock.Now());
  ExpectOld();
  clock.AdvanceMs(999);
  ExpectOld();
  // It writes the rest: the second starts again.
  RewriteInPlace(ini, kNew, clock.Now());
  clock.AdvanceMs(999);
  ExpectOld();
  clock.AdvanceMs(1);
  ExpectNew();
}

// A truncation caught between its new size and its new modification time
// looks like an emptied file written long ago. It must rest like any fresh
// change, or the driver would run on defaults until the editor's next save,
// whether or not the save before it was ever looked at.
TEST_F(IniSnapshotTest, FileCaughtMidTruncationIsNotTakenByItsOldTime) {
  for (const bool earlier_save_unseen : {false, true}) {
    SCOPED_TRACE(earlier_save_unseen ? "an earlier save never looked at" : "the last look saw the file");
    IniSnapshot fresh(ini, clock.Function(), 0);
    dir.Write("drvvzt.ini", kOld);
    testing::SetModificationTime(ini, clock.Now() - 3600 * kNsPerSecond);
    ASSERT_EQ(fresh.ReadString("ServerHost", "Address", ""), "192.0.2.10");
    if (earlier_save_unseen) RewriteInPlace(ini, kOld + "; saved again\n", clock.Now() - 60 * kNsPerSecond);
    FileState before;
    ASSERT_TRUE(StateOfFile(ini, before).ok());
    std::filesystem::resize_file(ini, 0);
    testing::SetModificationTime(ini, before.modified_ns);
    for (int look = 0; look < 3; ++look) EXPECT_EQ(fresh.ReadString("ServerHost", "Address", ""), "192.0.2.10");
    clock.AdvanceMs(999);
    EXPECT_EQ(fresh.ReadString("ServerHost", "Address", ""), "192.0.2.10");
    clock.AdvanceMs(1);
    EXPECT_EQ(fresh.ReadString("ServerHost", "Address", "none"), "none")
        << "an empty file that stays so is the file";
  }
}

TEST_F(IniSnapshotTest, AtomicReplaceIsPickedUpOnceSettled) {
  struct Case {
    const char* what;
    std::int64_t modified_from_now_ms;  // the new file's modification time
    std::int64_t settle_ms;             // when it is first used
  } cases[] = {
      {"written just now", 0, 1000},
      {"written a minute ago (moved in)", -60'000, 0},
      {"stamped an hour ahead (clock skew)", 3'600'000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir case_dir;
    const std::string path = case_dir.File("drvvzt.ini");
    ReplaceByRename(path, kOld, clock.Now() - 3600 * kNsPerSecond);
    IniSnapshot s(path, clock.Function(), 0);
    ASSERT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);

    ReplaceByRename(path, kNew, clock.Now() + c.modified_from_now_ms * testing::kNsPerMs);
    if (c.settle_ms > 0) {
      EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);
      clock.AdvanceMs(c.settle_ms - 1);
      EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);
      clock.AdvanceMs(1);
    }
    EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 42);
  }
}

TEST_F(IniSnapshotTest, UnchangedFileIsNotReadAgain) {
  StartWithOld();
  for (int i = 0; i < 50; ++i) {
    clock.AdvanceMs(100);
    ExpectOld();
  }
  EXPECT_EQ(snapshot.FileReads(), 1u);

  RewriteInPlace(ini, kNew, clock.Now());
  for (int i = 0; i < 5; ++i) ExpectOld();  // pending: looked at, not read
  EXPECT_EQ(snapshot.FileReads(), 1u);
  clock.AdvanceMs(1000);
  for (int i = 0; i < 5; ++i) ExpectNew();
  EXPECT_EQ(snapshot.FileReads(), 2u);
}

TEST_F(IniSnapshotTest, LooksAtTheFileAtMostOncePerInterval) {
  dir.Write("drvvzt.ini", kOld);
  IniSnapshot throttled(ini, clock.Function(), IniSnapshot::kStatIntervalNs);
  ASSERT_EQ(throttled.ReadInteger("Razdels", "1234_1", -1), 5678);
  ReplaceByRename(ini, kNew, clock.Now() - 60 * kNsPerSecond);  // settled at once
  clock.AdvanceMs(99);
  EXPECT_EQ(throttled.ReadInteger("Razdels", "1234_1", -1), 5678);
  clock.AdvanceMs(1);
  EXPECT_EQ(throttled.ReadInteger("Razdels", "1234_1", -1), 42);

  // A wall clock set back does not stop it looking until the clock catches up.
  clock.AdvanceMs(-3'600'000);
  ReplaceByRename(ini, kOld, clock.Now() - 60 * kNsPerSecond);
  EXPECT_EQ(throttled.ReadInteger("Razdels", "1234_1", -1), 5678);
}

TEST_F(IniSnapshotTest, MissingFileCountsOnlyOnceGoneForASecond) {
  StartWithOld();
  // An editor that saves by renaming the old file away and writing a new one:
  // for a moment there is no file at all.
  std::filesystem::rename(ini, ini + "~");
  ExpectOld();
  clock.AdvanceMs(500);
  ExpectOld();
  dir.Write("drvvzt.ini", kNew);
  testing::SetModificationTime(ini, clock.Now());
  clock.AdvanceMs(999);
  ExpectOld();
  clock.AdvanceMs(1);
  ExpectNew();

  // Deleted for good: the defaults, a second later.
  std::filesystem::remove(ini);
  ExpectNew();
  clock.AdvanceMs(999);
  ExpectNew();
  clock.AdvanceMs(1);
  EXPECT_EQ(Address(), "127.0.0.1");
  EXPECT_EQ(Port(), 12543);
  EXPECT_EQ(Razdel(), -1);
  EXPECT_FALSE(snapshot.LastError());
}

// Ways a file can be there and still unusable, each with the cause it must be
// reported with. Each makes a new file, settled a minute ago. (The tests run
// as root, whom file modes do not stop; a directory in place of the file fails
// the read as an unreadable file does: at the read on POSIX, at the open on
// Windows.)
// A new file moved in over what is there (a directory is first taken away).
void MoveIn(const std::string& path, const std::string& text, std::int64_t modified_ns) {
  if (std::filesystem::is_directory(path)) std::filesystem::remove_all(path);
  ReplaceByRename(path, text, modified_ns);
}

struct Unusable {
  const char* what;
  std::function<void(const std::string& path, std::int64_t modified_ns)> make;
  std::function<std::string(const std::string& path)> cause;
};

const Unusable kUnusable[] = {
    {"a directory in its place",
     [](const std::string& path, std::int64_t modified_ns) {
       std::filesystem::remove_all(path);
       std::filesystem::create_directory(path);
       testing::SetModificationTime(path, modified_ns);
     },
     [](const std::string& path) {
       return std::string(testing::kSystem.directory_read_call) + " " + path + ": " +
              SystemErrorText(SystemErrorOfKind(ErrorKind::kIsDirectory));
     }},
    {"a log of 2 MiB appended",
     [](const std::string& path, std::int64_t modified_ns) {
       MoveIn(path, kNew + std::string(2 * 1024 * 1024, 'L'), modified_ns);
     },
     [](const std::string& path) {
       return path + ": " + std::to_string(kNew.size() + 2 * 1024 * 1024) +
              " bytes, more than the limit of 1048576";
     }},
};

TEST_F(IniSnapshotTest, UnusableFileKeepsTheLastReadingAndSaysWhy) {
  for (const Unusable& u : kUnusable) {
    SCOPED_TRACE(u.what);
    testing::TempDir case_dir;
    const std::string path = case_dir.File("drvvzt.ini");
    ReplaceByRename(path, kOld, clock.Now() - 3600 * kNsPerSecond);
    IniSnapshot s(path, clock.Function(), 0);
    testing::CapturedReports reports;
    ASSERT_EQ(s.ReadString("ServerHost", "Address", ""), "192.0.2.10");

    u.make(path, clock.Now() - 60 * kNsPerSecond);
    EXPECT_EQ(s.ReadString("ServerHost", "Address", ""), "192.0.2.10");
    EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 5678);
    ASSERT_TRUE(s.LastError());
    EXPECT_EQ(s.LastError()->Text(), u.cause(path));
    auto lines = reports.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, Severity::kError);
    EXPECT_EQ(lines[0].text, "configuration file cannot be used: " + u.cause(path) +
                                 "; the values read before it stay in use");

    // A driver started now has nothing read before: defaults, said as loudly.
    IniSnapshot fresh(path, clock.Function(), 0);
    EXPECT_EQ(fresh.ReadString("ServerHost", "Address", "127.0.0.1"), "127.0.0.1");
    lines = reports.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "configuration file cannot be used: " + u.cause(path) +
                                 "; every key has its default");

    MoveIn(path, kNew, clock.Now() - 60 * kNsPerSecond);
    EXPECT_EQ(s.ReadInteger("Razdels", "1234_1", -1), 42);
    EXPECT_FALSE(s.LastError());
    lines = reports.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, Severity::kInfo);
    EXPECT_EQ(lines[0].text, "configuration file usable again: " + path);
  }
}

// Looked at up to ten times a second, a file that stays unusable is reported
// when its cause changes and otherwise once a minute.
TEST_F(IniSnapshotTest, UnusableFileIsReportedAgainOnlyOnceAMinute) {
  StartWithOld();
  testing::CapturedReports reports;
  kUnusable[0].make(ini, clock.Now() - 60 * kNsPerSecond);
  for (int i = 0; i < 600; ++i) {
    ExpectOld();
    clock.AdvanceMs(100);
  }
  EXPECT_EQ(reports.Take().size(), 1u) << "looked at for 59.9 s";
  ExpectOld();
  EXPECT_EQ(reports.Take().size(), 1u) << "a minute on";

  kUnusable[1].make(ini, clock.Now() - 60 * kNsPerSecond);
  ExpectOld();
  ExpectOld();
  const auto lines = reports.Take();
  ASSERT_EQ(lines.size(), 1u) << "another cause, at once";
  EXPECT_NE(lines[0].text.find("more than the limit"), std::string::npos);
}

TEST_F(IniSnapshotTest, ByteOrderMarkAndLinesThatAreNoHeaders) {
  testing::CapturedReports reports;
  dir.Write("drvvzt.ini", "\xEF\xBB\xBF[ServerHost]\r\nAddress=192.0.2.10\r\nPort=2000\r\n"
                          "[Razdels\r\n1234_1=5678\r\n");
  testing::SetModificationTime(ini, clock.Now() - 3600 * kNsPerSecond);
  EXPECT_EQ(Address(), "192.0.2.10");
  EXPECT_EQ(Port(), 2000);
  EXPECT_EQ(Razdel(), -1);
  const auto lines = reports.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, Severity::kWarning);
  EXPECT_EQ(lines[0].text, ini + " line 4: \"[Razdels\" is no section header (no closing \"]\"); "
                                 "the keys below it count in [ServerHost]");
  // Once per reading: the unchanged file is not read, and not reported, again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Razdel(), -1);
  EXPECT_TRUE(reports.Take().empty());

  ReplaceByRename(ini, "\xEF\xBB\xBF[Razdels]\n1234_1=42\n\xEF\xBB\xBF[main]\n", clock.Now() - 60 * kNsPerSecond);
  EXPECT_EQ(Razdel(), 42);
  EXPECT_EQ(reports.Containing(" line 3: \"\\xEF\\xBB\\xBF[main]\" is no section header (text before \"[\")").size(), 1u);
}

TEST_F(IniSnapshotTest, ThreadsLookingUpDuringAnEditSeeOnlyTheOldFile) {
  StartWithOld();
  std::atomic<bool> editing{true};
  std::atomic<int> wrong{0};
  std::atomic<int> lookups{0};
  auto reader = [&] {
    while (editing.load()) {
      if (snapshot.ReadString("ServerHost", "Address", "") != "192.0.2.10" ||
          snapshot.ReadInteger("Razdels", "1234_1", -1) != 5678) {
        ++wrong;
      }
      ++lookups;
    }
  };
  std::thread window(reader), link(reader);
  // The editor saves over and over without the clock moving: no state of the
  // file ever rests for a second. Each save stamps a time of its own, just
  // before now, as saves a moment apart do.
  std::int64_t saved_ns = clock.Now();
  for (int i = 0; i < 300 || lookups.load() < 100; ++i) {
    RewriteInPlace(ini, kNew.substr(0, static_cast<std::size_t>(i) % kNew.size()), --saved_ns);
    RewriteInPlace(ini, kNew, --saved_ns);
  }
  editing.store(false);
  window.join();
  link.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last save is seen, and taken once it has rested for a second.
  ExpectOld();
  clock.AdvanceMs(1000);
  ExpectNew();
}

}  // namespace
}  // namespace drvvzt
