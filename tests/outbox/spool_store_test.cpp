// The spool files' names, layout and directory: durable writing, order,
// reading, setting aside and recovery, on real directories and through a file
// system that fails on request.
#include "outbox/spool_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::FileNames;

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;

// Records differ only in ObjectNumber, so the file contents show which Put wrote them.
StationEventBytes Record(std::uint8_t tag) {
  StationEvent e;
  e.ObjectNumber = tag;
  return EncodeStationEvent(e);
}

std::string Content(const StationEventBytes& record) {
  const auto bytes = SpoolFileContent(record);
  return std::string(bytes.begin(), bytes.end());
}

// Lists only waiting files by default and fails the test if listing reports an error.
std::vector<std::string> ListedNames(const SpoolStore& store,
                                     std::initializer_list<SpoolFileKind> kinds = {SpoolFileKind::kWaiting}) {
  std::vector<SpoolFile> files;
  EXPECT_TRUE(store.List(files, kinds).ok());
  std::vector<std::string> names;
  for (const SpoolFile& f : files) names.push_back(f.name);
  return names;
}

// Gives a file the modification time `seconds` before one fixed moment.
void Age(const TempDir& dir, const std::string& name, int seconds) {
  // The moment is static, so every Age call measures from the same instant and the files' relative
  // ages are exact.
  static const fs::file_time_type now = fs::file_time_type::clock::now();
  fs::last_write_time(dir.path() / name, now - std::chrono::seconds(seconds));
}

// The prefix must match exactly, letter case included, while the extension is matched without
// regard to case. A name with a hyphenated suffix before .dd8 is still a waiting file.
TEST(SpoolNames, OneRuleForEveryKindAndLetterCase) {
  struct Case {
    const char* name;
    const char* prefix;
    std::optional<SpoolFileKind> kind;
  } cases[] = {
      {"1BF7E378.dd8", "", SpoolFileKind::kWaiting},
      {"1BF7E378.DD8", "", SpoolFileKind::kWaiting},  // copied from a Windows station
      {"T81BF7E378.Dd8", "T8", SpoolFileKind::kWaiting},
      {"1BF7E378.dd8", "T8", std::nullopt},            // another prefix's file
      {"t81BF7E378.dd8", "T8", std::nullopt},          // the prefix is matched exactly
      {"1BF7E378-12-0.dd8-tmp", "", SpoolFileKind::kTemporary},
      {"1BF7E378-12-0.dd8", "", SpoolFileKind::kWaiting},  // named past a taken range
      {"1BF7E378.dd8.bad", "", SpoolFileKind::kSetAside},
      {"1BF7E378.dd8.2.BAD", "", SpoolFileKind::kSetAside},
      {"1BF7E378.dd80", "", std::nullopt},
      {"notes.txt", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifySpoolName(c.name, c.prefix), c.kind) << c.name << " under '" << c.prefix << "'";
  }
}

TEST(SpoolContent, TypeThenRecordAndTheShortestReadableFile) {
  const std::string content = Content(Record(7));
  // Only the first five bytes are pinned here; the rest is the record's encoding.
  ASSERT_EQ(content.size(), kSpoolFileSize);
  EXPECT_EQ(content.substr(0, 5), std::string("\x32\x00\x00\x03\x0F", 5));
  EXPECT_TRUE(IsCompleteRecordFile(content));
  // A file cut to 25 bytes, or one whose first byte differs, is not taken as a complete record
  // file.
  EXPECT_FALSE(IsCompleteRecordFile(content.substr(0, 25)));
  EXPECT_FALSE(IsCompleteRecordFile(std::string("\x33", 1) + content.substr(1)));

  // Four bytes read as a little-endian type with an empty body, the shortest file that parses;
  // three bytes are too few.
  const auto four = ParseSpoolFile(std::string("\x62\x00\x20\x02", 4));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->type, 0x02200062u);
  EXPECT_TRUE(four->body.empty());
  EXPECT_FALSE(ParseSpoolFile("xyz"));
}

TEST(SpoolStore, PutCreatesTheDirectoryAndNeverReplacesAFile) {
  TempDir dir;
  SpoolStore store(dir.File("spool") + "/");
  // The first Put creates the missing spool directory and takes the base name.
  const SpoolPut first = store.Put("1BF7E378", Record(1));
  ASSERT_TRUE(first.ok()) << first.error.Text();
  EXPECT_EQ(first.path, dir.File("spool/1BF7E378.dd8"));
  dir.Write("spool/1BF7E379.dd8", "from last month");
  // The same base is taken by the first record, and the next name is a file written outside the
  // store. The second Put skips both and lands at 1BF7E37A, leaving the outside file untouched.
  const SpoolPut second = store.Put("1BF7E378", Record(2));
  EXPECT_EQ(second.path, dir.File("spool/1BF7E37A.dd8"));
  EXPECT_EQ(dir.Read("spool/1BF7E379.dd8"), "from last month");
  EXPECT_EQ(dir.Read("spool/1BF7E37A.dd8"), Content(Record(2)));
  EXPECT_EQ(FileNames(dir.path() / "spool"),
            (std::vector<std::string>{"1BF7E378.dd8", "1BF7E379.dd8", "1BF7E37A.dd8"}));
}

// Files of an earlier month can fill the base and every successor tried: the
// record still gets a name of its own, one the listing and the recovery of
// temporaries take for what it is, and a clash there too is just another try.
TEST(SpoolStore, ATakenRangeOfNamesIsNoFailure) {
  TempDir dir;
  fs::create_directory(dir.path() / "q");
  constexpr std::uint32_t kBase = 0x1BF7E378;
  // Fills 1000 consecutive hex names from the base, so every successor that Put tries already
  // exists.
  for (std::uint32_t n = kBase; n < kBase + 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(n));
    dir.Write(std::string("q/") + name + ".dd8", "last month");
  }
  FaultyFileSystem faulty;
  // Links 1 to 1000 fail on the real files, the 1001st fails here by injection, and the 1002nd
  // succeeds, which gives the count checked below.
  faulty.FailNth("link", 1001, ErrorKind::kExists);  // the first name past the range is taken as well
  SpoolStore store(dir.File("q") + "/", faulty);
  const SpoolPut put = store.Put("1BF7E378", Record(1));
  ASSERT_TRUE(put.ok()) << put.error.Text();
  EXPECT_EQ(faulty.Calls("link"), 1002);
  const std::string name = fs::path(put.path).filename().string();
  // The fallback name carries the base, the process id and a counter, and it still classifies as
  // waiting.
  EXPECT_TRUE(name.starts_with("1BF7E378-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_EQ(ClassifySpoolName(name, ""), SpoolFileKind::kWaiting);
  EXPECT_EQ(dir.Read("q/" + name), Content(Record(1)));

  const std::string full = Content(Record(2));
  // A whole leftover temporary with the same base must also be finished under a fallback name that
  // differs from the one Put just used.
  dir.Write("q/1BF7E378-1-0.dd8-tmp", full);
  const SpoolRecovery recovery = store.RecoverLeftovers();
  EXPECT_TRUE(recovery.failures.empty());
  ASSERT_EQ(recovery.finished.size(), 1u);
  const std::string recovered = fs::path(recovery.finished[0]).filename().string();
  EXPECT_TRUE(recovered.starts_with("1BF7E378-")) << recovered;
  EXPECT_NE(recovered, name);
  EXPECT_EQ(dir.Read("q/" + recovered), full);
  EXPECT_TRUE(ListedNames(store, {SpoolFileKind::kTemporary}).empty());
  // 1000 old files, the one Put made and the recovered one make 1002 waiting files.
  EXPECT_EQ(ListedNames(store).size(), 1002u);
}

// Whatever call fails, the record is either under its spool name or nowhere,
// no temporary is left, and the failure keeps its call and errno.
TEST(SpoolStore, FailedPutLeavesNothingAndKeepsTheCause) {
  struct Case {
    const char* op;
    ErrorKind error;
    const char* under;  // below the spool directory: its files, not the directory's own sync
  } cases[] = {
      {"mkdir", ErrorKind::kAccessDenied, "spool"}, {"open", ErrorKind::kResources, "spool/"},
      {"write", ErrorKind::kNoSpace, "spool/"},    {"write", ErrorKind::kIo, "spool/"},
      {"fsync", ErrorKind::kIo, "spool/"},         {"close", ErrorKind::kIo, "spool/"},
      {"link", ErrorKind::kIo, "spool/"},          {"unlink", ErrorKind::kIo, "spool/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + std::string(" ") + SystemErrorText(SystemErrorOfKind(c.error)));
    TempDir dir;
    FaultyFileSystem faulty;
    // Only the first call of the operation, under the given path, fails. For mkdir that path is
    // the directory itself; for the others it is the files inside, so the directory's own fsync is
    // not hit.
    faulty.FailNth(c.op, 1, c.error, dir.File(c.under));
    SpoolStore store(dir.File("spool") + "/", faulty);
    const SpoolPut put = store.Put("5265C00", Record(1));
    EXPECT_FALSE(put.ok());
    EXPECT_EQ(put.error.call, c.op);
    EXPECT_EQ(put.error.kind, c.error);
    EXPECT_NE(put.error.Text().find(dir.File("spool")), std::string::npos) << put.error.Text();
    // No temporary or half-made file is left in the spool directory whichever call failed.
    EXPECT_TRUE(FileNames(dir.path() / "spool").empty());
  }
}

// A name a power cut may still take is no place for an alarm: a directory
// that cannot be flushed fails the write (the file stays: a duplicate at worst).
TEST(SpoolStore, DirectoryFlushFailureFailsTheWrite) {
  TempDir dir;
  fs::create_directory(dir.path() / "spool");
  FaultyFileSystem faulty;
  // The first fsync flushes the file and the second flushes the directory, so only the directory's
  // flush fails.
  faulty.FailNth("fsync", 2, ErrorKind::kIo);  // the file's flush first, then the directory's
  SpoolStore store(dir.File("spool") + "/", faulty);
  const SpoolPut put = store.Put("5265C00", Record(1));
  EXPECT_FALSE(put.ok());
  EXPECT_EQ(put.error.call, "fsync");
  // The error names the directory without its trailing slash.
  EXPECT_EQ(put.error.path, dir.File("spool"));
  EXPECT_EQ(put.error.kind, ErrorKind::kIo);
}

// A batch shares one flush of the directory; a record whose own write failed
// does not hold back the others.
TEST(SpoolStore, ABatchSharesOneDirectoryFlush) {
  TempDir dir;
  fs::create_directory(dir.path() / "spool");
  FaultyFileSystem faulty;
  // Only the second record's write fails; the first and third are still stored.
  faulty.FailNth("write", 2, ErrorKind::kNoSpace);
  SpoolStore store(dir.File("spool") + "/", faulty);
  std::vector<SpoolPutRequest> batch;
  for (int i = 1; i <= 3; ++i) batch.push_back(SpoolPutRequest{"5265C00", Record(i), {}});
  store.PutBatch(batch);
  EXPECT_TRUE(batch[0].result.ok());
  EXPECT_TRUE(batch[1].result.error.Is(ErrorKind::kNoSpace));
  EXPECT_TRUE(batch[2].result.ok());
  // The two stored records each flush their file, and the batch flushes the directory once; the
  // failed record never reaches its fsync.
  EXPECT_EQ(faulty.Calls("fsync"), 2 + 1);
  // The failed record leaves no file, so the third record takes the name right after the first.
  EXPECT_EQ(FileNames(dir.path() / "spool"), (std::vector<std::string>{"5265C00.dd8", "5265C01.dd8"}));
}

TEST(SpoolStore, ListsOldestFirstThenByName) {
  TempDir dir;
  dir.Write("C.dd8", "c");
  dir.Write("B.DD8", "b");
  dir.Write("A.dd8", "a");
  dir.Write("D.dd8.bad", "d");
  dir.Write("E-1-0.dd8-tmp", "e");
  dir.Write("notes.txt", "n");
  // A directory with a spool-like name is not listed.
  fs::create_directory(dir.path() / "F.dd8");  // not a file
  // B is oldest; A and C are equally old, so name order puts A before C. The set-aside D, older
  // still, leads only when that kind is requested.
  Age(dir, "C.dd8", 100);
  Age(dir, "B.DD8", 300);
  Age(dir, "A.dd8", 100);
  Age(dir, "D.dd8.bad", 500);
  const SpoolStore store(dir.path().string() + "/");
  EXPECT_EQ(ListedNames(store), (std::vector<std::string>{"B.DD8", "A.dd8", "C.dd8"}));
  EXPECT_EQ(ListedNames(store, {SpoolFileKind::kWaiting, SpoolFileKind::kSetAside}),
            (std::vector<std::string>{"D.dd8.bad", "B.DD8", "A.dd8", "C.dd8"}));
  EXPECT_EQ(ListedNames(store, {SpoolFileKind::kTemporary}), std::vector<std::string>{"E-1-0.dd8-tmp"});

  std::size_t count = 0;
  // Count covers waiting files only, so the set-aside, temporary, text file and directory are not
  // counted.
  ASSERT_TRUE(store.Count(count).ok());
  EXPECT_EQ(count, 3u);
  std::vector<SpoolFile> oldest;
  // Oldest returns at most the given number of files and still reports the full count.
  ASSERT_TRUE(store.Oldest(2, count, oldest).ok());
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(oldest.size(), 2u);
  EXPECT_EQ(oldest[0].name, "B.DD8");
  EXPECT_EQ(oldest[1].name, "A.dd8");
  // Both paths are normalised before comparing, so a difference in how the prefix and the name are
  // joined does not matter.
  EXPECT_EQ(fs::path(oldest[0].path).lexically_normal(), fs::path(dir.File("B.DD8")).lexically_normal());
}

TEST(SpoolStore, ListingThatFailsSaysWhy) {
  TempDir dir;
  dir.Write("A.dd8", "a");
  for (const char* op : {"opendir"}) {
    SCOPED_TRACE(op);
    FaultyFileSystem faulty;
    // Every opendir fails, so both List and Count fail.
    faulty.FailEvery(op, ErrorKind::kAccessDenied);
    const SpoolStore store(dir.path().string() + "/", faulty);
    std::vector<SpoolFile> files;
    const SysError error = store.List(files);
    EXPECT_EQ(error.call, op);
    EXPECT_EQ(error.kind, ErrorKind::kAccessDenied);
    // A failed listing leaves the output empty.
    EXPECT_TRUE(files.empty());
    std::size_t count = 7;
    // Count resets its output to zero on failure rather than keeping the caller's earlier value.
    EXPECT_FALSE(store.Count(count).ok());
    EXPECT_EQ(count, 0u);
  }
}

TEST(SpoolStore, ReadGivesTheMessageOrWhyNot) {
  TempDir dir;
  dir.Write("A.dd8", Content(Record(4)));
  dir.Write("S.dd8", "xy");
  FaultyFileSystem faulty;
  const SpoolStore store(dir.path().string() + "/", faulty);
  const SpoolRead whole = store.Read(dir.File("A.dd8"));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.message->type, mtStationEvent);
  const StationEventBytes record = Record(4);
  EXPECT_EQ(whole.message->body, std::vector<std::uint8_t>(record.begin(), record.end()));

  const SpoolRead short_file = store.Read(dir.File("S.dd8"));
  EXPECT_FALSE(short_file.ok());
  // A short file is a content problem and not a system error, so error stays ok while the read
  // still fails, and the problem text gives the byte count.
  EXPECT_TRUE(short_file.error.ok());
  EXPECT_NE(short_file.Problem(dir.File("S.dd8")).find("2 bytes"), std::string::npos);

  faulty.FailNth("read", 1, ErrorKind::kIo);
  const SpoolRead failed = store.Read(dir.File("A.dd8"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error.call, "read");
  EXPECT_EQ(failed.error.kind, ErrorKind::kIo);
  // When the read call itself fails, the problem text is the system error's text.
  EXPECT_EQ(failed.Problem(dir.File("A.dd8")), failed.error.Text());
}

TEST(SpoolStore, SetAsideKeepsEarlierBadFilesAndReportsFailure) {
  TempDir dir;
  dir.Write("A.dd8", "xy");
  dir.Write("A.dd8.bad", "earlier");
  FaultyFileSystem faulty;
  const SpoolStore store(dir.path().string() + "/", faulty);
  std::string set_aside;
  // An existing .bad file is kept, so the set-aside copy takes the numbered name .1.bad.
  ASSERT_TRUE(store.SetAside(dir.File("A.dd8"), set_aside).ok());
  EXPECT_EQ(set_aside, dir.File("A.dd8.1.bad"));
  EXPECT_EQ(dir.Read("A.dd8.bad"), "earlier");
  EXPECT_EQ(dir.Read("A.dd8.1.bad"), "xy");

  dir.Write("B.dd8", "xy");
  // When the link fails, the file stays under its waiting name and the error keeps its call and
  // kind.
  faulty.FailNth("link", 1, ErrorKind::kReadOnly);
  const SysError error = store.SetAside(dir.File("B.dd8"), set_aside);
  EXPECT_EQ(error.call, "link");
  EXPECT_EQ(error.kind, ErrorKind::kReadOnly);
  EXPECT_EQ(dir.Read("B.dd8"), "xy");
}

TEST(SpoolStore, RecoveryFinishesWholeTemporariesAndRemovesTheRest) {
  TempDir dir;
  const std::string full = Content(Record(9));
  fs::create_directory(dir.path() / "q");
  dir.Write("q/1BF7E378.dd8", "taken");
  // A whole temporary with the base 1BF7E378 cannot take that base, which a waiting file already
  // holds, so it is finished as 1BF7E379.
  dir.Write("q/1BF7E378-1-0.dd8-tmp", full);
  // A temporary holding only the first ten bytes is not a complete record, so recovery removes it.
  dir.Write("q/5265C00-1-1.dd8-tmp", full.substr(0, 10));
  // Files that are not spool files are left where they are.
  dir.Write("q/notes.txt", "left alone");
  SpoolStore store(dir.File("q") + "/");
  const SpoolRecovery recovery = store.RecoverLeftovers();
  EXPECT_TRUE(recovery.failures.empty());
  EXPECT_EQ(recovery.finished, std::vector<std::string>{dir.File("q/1BF7E379.dd8")});
  EXPECT_EQ(recovery.removed, std::vector<std::string>{dir.File("q/5265C00-1-1.dd8-tmp")});
  EXPECT_EQ(FileNames(dir.path() / "q"),
            (std::vector<std::string>{"1BF7E378.dd8", "1BF7E379.dd8", "notes.txt"}));
  EXPECT_EQ(dir.Read("q/1BF7E379.dd8"), full);

  // A spool directory that does not exist yet yields no failures.
  EXPECT_TRUE(SpoolStore(dir.File("none") + "/").RecoverLeftovers().failures.empty())
      << "a spool directory not made yet holds nothing to recover";
}

// A temporary that cannot be read now may still be whole: it is kept for the
// next start, not removed; every failure is handed back with its cause.
TEST(SpoolStore, RecoveryFailuresKeepTheFiles) {
  struct Case {
    const char* op;
    const char* content;  // "whole" or a fragment
  } cases[] = {{"read", "whole"}, {"link", "whole"}, {"unlink", "part"}, {"opendir", "whole"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    TempDir dir;
    const std::string full = Content(Record(9));
    dir.Write("5265C00-1-0.dd8-tmp", std::string(c.content) == "whole" ? full : full.substr(0, 3));
    FaultyFileSystem faulty;
    // Only the first call of the operation fails.
    faulty.FailNth(c.op, 1, ErrorKind::kIo);
    SpoolStore store(dir.path().string() + "/", faulty);
    const SpoolRecovery recovery = store.RecoverLeftovers();
    ASSERT_EQ(recovery.failures.size(), 1u);
    EXPECT_EQ(recovery.failures[0].call, c.op);
    EXPECT_EQ(recovery.failures[0].kind, ErrorKind::kIo);
    // Whichever step failed, the temporary is still there for the next start.
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"5265C00-1-0.dd8-tmp"});
  }
}

}  // namespace
}  // namespace drvvzt
