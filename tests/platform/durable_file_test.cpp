// The file helpers the spool and the configuration rely on for safety.
#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;

// Views the string's characters as bytes without copying, so the span points into s and is only
// valid while s lives; a temporary such as Bytes("first") lasts until the end of the call that
// uses it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DurableFile, RenameNoReplaceNeverOverwrites) {
  TempDir dir;
  dir.Write("a", "new");
  dir.Write("b", "old");
  SysError error;
  // Both names exist, so the rename is refused with kNameTaken, and the next two checks show that
  // neither file's content moved.
  EXPECT_EQ(RenameNoReplace(SystemFileSystem(), dir.File("a"), dir.File("b"), error), LinkResult::kNameTaken);
  EXPECT_EQ(dir.Read("a"), "new");
  EXPECT_EQ(dir.Read("b"), "old");
  // "c" is free, so the file moves: afterwards "a" is gone and "c" holds what "a" held.
  EXPECT_EQ(RenameNoReplace(SystemFileSystem(), dir.File("a"), dir.File("c"), error), LinkResult::kLinked);
  EXPECT_FALSE(fs::exists(dir.File("a")));
  EXPECT_EQ(dir.Read("c"), "new");
  // A missing source gives kFailed, and the reason comes back in the error out-parameter as
  // kNotFound.
  EXPECT_EQ(RenameNoReplace(SystemFileSystem(), dir.File("missing"), dir.File("d"), error), LinkResult::kFailed);
  EXPECT_TRUE(error.Is(ErrorKind::kNotFound)) << error.Text();
}

TEST(DurableFile, NewFileMustNotExist) {
  TempDir dir;
  ASSERT_TRUE(WriteNewFileDurably(dir.File("x"), Bytes("first")));
  // The name already exists, so the second write fails and the first content stays.
  EXPECT_FALSE(WriteNewFileDurably(dir.File("x"), Bytes("second")));
  EXPECT_EQ(dir.Read("x"), "first");
}

TEST(DurableFile, ReplaceLeavesNoTemporary) {
  TempDir dir;
  dir.Write("drvvzt.ini", "old");
  ASSERT_TRUE(ReplaceFileAtomically(dir.File("drvvzt.ini"), "new"));
  EXPECT_EQ(dir.Read("drvvzt.ini"), "new");
  // The directory holds only the replaced file, so no temporary name from the replacement is left
  // behind.
  EXPECT_EQ(*ListFiles(dir.path().string()), std::vector<std::string>{"drvvzt.ini"});
}

// Names are UTF-8 throughout: a working directory or a spool file with
// Cyrillic letters is written, flushed, listed, linked and removed as any.
TEST(DurableFile, NamesAreUtf8) {
  TempDir dir;
  // Joined as bytes: a path of the standard library would take them for the
  // system's code page on Windows.
  const std::string spool = dir.path().generic_string() + "/\xD0\xA1\xD0\xBF\xD1\x83\xD0\xBB";  // "Спул"
  const std::string record = spool + "/\xD1\x81\xD0\xBE\xD0\xB1\xD1\x8B\xD1\x82\xD0\xB8\xD0\xB5.dd8";  // "событие.dd8"
  ASSERT_TRUE(EnsureDirectory(SystemFileSystem(), spool).ok());
  ASSERT_TRUE(WriteNewFileDurably(SystemFileSystem(), record, Bytes("record")).ok());
  std::vector<std::string> names;
  ASSERT_TRUE(ListFiles(SystemFileSystem(), spool, names).ok());
  // The listing gives bare names: the record's path without the spool directory and its '/'.
  EXPECT_EQ(names, std::vector<std::string>{record.substr(spool.size() + 1)});
  std::string content;
  ASSERT_TRUE(ReadWholeFile(SystemFileSystem(), record, content).ok());
  EXPECT_EQ(content, "record");
  SysError error;
  // Renames the UTF-8 name to a plain one in the same directory.
  EXPECT_EQ(RenameNoReplace(SystemFileSystem(), record, spool + "/b", error), LinkResult::kLinked) << error.Text();
  FileInfo info;
  ASSERT_TRUE(SystemFileSystem().Stat(spool + "/b", info).ok());
  // One link means the old name did not survive the rename, and 6 is the length of "record".
  EXPECT_EQ(info.links, 1u);
  EXPECT_EQ(info.size, 6u);
  // Removal is checked on a path whose directory part is UTF-8.
  EXPECT_TRUE(RemoveFile(SystemFileSystem(), spool + "/b").ok());
}

// A second name for a file counts as a link while both exist; a name that
// is taken is never replaced.
TEST(DurableFile, LinksAreCountedAndNeverReplaceANameThatIsTaken) {
  TempDir dir;
  dir.Write("a", "first");
  dir.Write("b", "second");
  FileSystem& fs = SystemFileSystem();
  // "b" is taken, so Link reports kExists, and "b" keeps "second" (checked below).
  EXPECT_TRUE(fs.Link(dir.File("a"), dir.File("b")).Is(ErrorKind::kExists));
  ASSERT_TRUE(fs.Link(dir.File("a"), dir.File("c")).ok());
  FileInfo info;
  ASSERT_TRUE(fs.Stat(dir.File("a"), info).ok());
  // "a" and "c" now name the same file, so it has two links.
  EXPECT_EQ(info.links, 2u);
  EXPECT_EQ(info.kind, FileKind::kFile);
  EXPECT_EQ(dir.Read("b"), "second");
  // A name held by a file also makes MakeDirectory report kExists.
  EXPECT_TRUE(fs.MakeDirectory(dir.File("a")).Is(ErrorKind::kExists));
  ASSERT_TRUE(fs.Stat(dir.path().string(), info).ok());
  EXPECT_EQ(info.kind, FileKind::kDirectory);
  EXPECT_TRUE(fs.SyncDirectory(dir.path().string()).ok());
  // A missing path makes Stat fail with kNotFound.
  EXPECT_TRUE(fs.Stat(dir.File("missing"), info).Is(ErrorKind::kNotFound));
}

TEST(DurableFile, DirectoriesAndListing) {
  TempDir dir;
  // Every missing level is created: a, a/b and a/b/c.
  ASSERT_TRUE(EnsureDirectory(dir.File("a/b/c")));
  EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
  dir.Write("a/file", "");
  // The name is held by a regular file, so it cannot serve as a directory and the call fails.
  EXPECT_FALSE(EnsureDirectory(dir.File("a/file")));
  // "a" holds the directory "b" and the file "file", but only the file is listed.
  auto names = *ListFiles(dir.File("a"));
  EXPECT_EQ(names, std::vector<std::string>{"file"});  // directories are not listed
  // A directory that does not exist gives an empty optional, not an empty list.
  EXPECT_FALSE(ListFiles(dir.File("none")).has_value());
  // DirectoryOf drops the last component. A name with no slash gives "", while a file at the root
  // keeps "/".
  EXPECT_EQ(DirectoryOf("/x/y.dd8"), "/x");
  EXPECT_EQ(DirectoryOf("y.dd8"), "");
  EXPECT_EQ(DirectoryOf("/y"), "/");
}

// One failing call of the file system, and what it must leave behind.
struct Fault {
  const char* op;
  // Which occurrence of the call fails, counted from 1 and passed to FailNth; the replacement
  // cases use 2 to fail the second fsync.
  int nth;
  // The kind the failed call reports, expected back in the returned SysError.
  ErrorKind error;
};

// Lists every entry, directories and temporaries included, unlike ListFiles, so any leftover name
// shows up. The result is sorted so it can be compared with a vector.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A new file is either whole on disk or not there at all, and the failure
// names the call and the file.
TEST(DurableFileFaults, NewFileIsWholeOrAbsent) {
  // Each fault gets its own directory and a fresh FaultyFileSystem, so an earlier case cannot
  // leave anything for a later one.
  const Fault faults[] = {
      {"open", 1, ErrorKind::kAccessDenied}, {"write", 1, ErrorKind::kNoSpace}, {"write", 1, ErrorKind::kIo},
      {"fsync", 1, ErrorKind::kIo},   {"close", 1, ErrorKind::kIo},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.op);
    TempDir dir;
    FaultyFileSystem faulty;
    faulty.FailNth(f.op, f.nth, f.error);
    const SysError error = WriteNewFileDurably(faulty, dir.File("x"), Bytes("record"));
    EXPECT_EQ(error.call, f.op);
    EXPECT_EQ(error.path, dir.File("x"));
    EXPECT_EQ(error.kind, f.error);
    // Neither a partial "x" nor any temporary may remain.
    EXPECT_TRUE(Names(dir).empty());
  }
}

// A failed replacement leaves the original untouched and no temporary behind;
// only the directory flush may fail without failing the replacement (it is
// reported instead).
TEST(DurableFileFaults, ReplacementKeepsTheOriginalOnFailure) {
  struct Case {
    Fault fault;
    // Whether the call is still expected to succeed despite the fault.
    bool replaced;
  } cases[] = {
      {{"open", 1, ErrorKind::kAccessDenied}, false}, {{"write", 1, ErrorKind::kNoSpace}, false}, {{"fchmod", 1, ErrorKind::kNotPermitted}, false},
      {{"fsync", 1, ErrorKind::kIo}, false},   {{"close", 1, ErrorKind::kIo}, false},    {{"rename", 1, ErrorKind::kIo}, false},
      {{"fsync", 2, ErrorKind::kIo}, true},  // the directory's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault.op) + " #" + std::to_string(c.fault.nth));
    TempDir dir;
    dir.Write("drvvzt.ini", "old");
    FileInfo original;
    ASSERT_TRUE(SystemFileSystem().Stat(dir.File("drvvzt.ini"), original).ok());
    // Windows has no permission bits to give the new file.
    if (c.fault.op == std::string("fchmod") && original.permissions == 0) continue;
    FaultyFileSystem faulty;
    faulty.FailNth(c.fault.op, c.fault.nth, c.fault.error);
    const SysError error = ReplaceFileAtomically(faulty, dir.File("drvvzt.ini"), "new");
    // Only the directory flush case expects ok(): the file is already in place by then.
    EXPECT_EQ(error.ok(), c.replaced) << error.Text();
    if (!c.replaced) {
      EXPECT_EQ(error.call, c.fault.op);
      EXPECT_EQ(error.kind, c.fault.error);
    }
    EXPECT_EQ(dir.Read("drvvzt.ini"), c.replaced ? "new" : "old");
    // Whatever the fault, exactly one name remains, the original.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"drvvzt.ini"});
  }
}

TEST(DurableFileFaults, RenameNoReplaceLeavesOneNameOnFailure) {
  struct Case {
    const char* op;
    const char* failed_call;
  } cases[] = {{"link", "link"}, {"unlink", "unlink"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    TempDir dir;
    dir.Write("a", "record");
    FaultyFileSystem faulty;
    faulty.FailNth(c.op, 1, ErrorKind::kIo);
    SysError error;
    EXPECT_EQ(RenameNoReplace(faulty, dir.File("a"), dir.File("b"), error), LinkResult::kFailed);
    EXPECT_EQ(error.call, c.failed_call);
    // The source path is reported even when the link to "b" is what failed.
    EXPECT_EQ(error.path, dir.File("a"));
    EXPECT_EQ(error.kind, ErrorKind::kIo);
    // Never both names: the record would be sent twice.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a"});
  }
}

// All cases share one directory and file "f", each with a fresh FaultyFileSystem, so a failing
// helper must not change "f".
TEST(DurableFileFaults, EachHelperReportsTheCallThatFailed) {
  TempDir dir;
  dir.Write("f", "content");
  struct Case {
    const char* name;
    Fault fault;
    // Runs the helper against the file system it is given.
    std::function<SysError(FileSystem&)> run;
    // The path the error must name, which is not always the path the helper was given.
    std::string path;
  } cases[] = {
      {"directory flush", {"fsync", 1, ErrorKind::kIo}, [&](FileSystem& f) { return SyncDirectory(f, dir.path().string()); },
       dir.path().string()},
      {"mkdir", {"mkdir", 1, ErrorKind::kAccessDenied}, [&](FileSystem& f) { return EnsureDirectory(f, dir.File("d")); },
       dir.File("d")},
      {"opendir", {"opendir", 1, ErrorKind::kAccessDenied},
       [&](FileSystem& f) {
         std::vector<std::string> names;
         return ListFiles(f, dir.path().string(), names);
       },
       dir.path().string()},
      {"new directory's flush", {"fsync", 1, ErrorKind::kIo},
       [&](FileSystem& f) { return EnsureDirectory(f, dir.File("e")); }, dir.path().generic_string()},
      {"read", {"read", 1, ErrorKind::kIo},
       [&](FileSystem& f) {
         std::string content;
         return ReadWholeFile(f, dir.File("f"), content);
       },
       dir.File("f")},
      {"append", {"write", 1, ErrorKind::kNoSpace},
       [&](FileSystem& f) { return AppendToFile(f, dir.File("f"), Bytes("more")); }, dir.File("f")},
      {"unlink", {"unlink", 1, ErrorKind::kBusy}, [&](FileSystem& f) { return RemoveFile(f, dir.File("f")); },
       dir.File("f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem faulty;
    faulty.FailNth(c.fault.op, c.fault.nth, c.fault.error);
    const SysError error = c.run(faulty);
    EXPECT_EQ(error.call, c.fault.op);
    // When EnsureDirectory fails to flush, the error names the parent directory in its generic
    // form, not the new directory "e".
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(error.kind, c.fault.error);
  }
  // The failed append and unlink left the file's content unchanged.
  EXPECT_EQ(dir.Read("f"), "content");
  // Removing a file that is already gone counts as success.
  EXPECT_TRUE(RemoveFile(SystemFileSystem(), dir.File("missing")).ok()) << "gone is gone";
}

}  // namespace
}  // namespace drvvzt
