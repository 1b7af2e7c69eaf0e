// A file system for tests that does what another one does (the system's by
// default), except for the calls it has been told to fail:
// FailNth("fsync", 2, ErrorKind::kIo) makes the second flush fail as a
// failing medium would, FailEvery("write", ErrorKind::kNoSpace, dir) every
// write to a file below dir, as a full disk would.
//
// Operation names are those of the POSIX calls behind each operation:
// "open", "read", "write", "fsync" (Flush, and SyncDirectory under the
// directory's path), "fchmod", "close", "stat", "link", "rename", "unlink",
// "mkdir", "opendir" (List). A call on an open file counts under the path the
// file was opened with; link and rename count under their source. A failed
// close still closes.
//
// Thread-safe: the outbox's disk worker and a test's thread use it together.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace drvvzt::testing {

class FaultyFileSystem final : public FileSystem {
public:
  explicit FaultyFileSystem(FileSystem& inner = SystemFileSystem()) : inner_(inner) {}

  // The nth call (from 1) of op on a path starting with `under` fails with
  // kind; calls are counted from the moment the fault is set.
  void FailNth(const std::string& op, int nth, ErrorKind kind, const std::string& under = "");
  // Every call of op on a path starting with `under` fails with kind.
  void FailEvery(const std::string& op, ErrorKind kind, const std::string& under = "");
  // Every call of op on exactly this path (a directory, not what is in it).
  void FailOn(const std::string& op, ErrorKind kind, const std::string& path);
  // The file system works again.
  void Heal();
  // How many calls of op were made (failed ones included).
  int Calls(const std::string& op) const;

  SysError Open(const std::string& path, Access access, Handle& handle) override;
  SysError Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) override;
  SysError Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) override;
  SysError Flush(Handle handle) override;
  SysError SetPermissions(Handle handle, std::uint32_t permissions) override;
  SysError Close(Handle handle) override;
  SysError Stat(const std::string& path, FileInfo& info) override;
  SysError Link(const std::string& from, const std::string& to) override;
  SysError Rename(const std::string& from, const std::string& to) override;
  SysError Remove(const std::string& path) override;
  SysError MakeDirectory(const std::string& path) override;
  SysError SyncDirectory(const std::string& dir) override;
  SysError List(const std::string& dir, std::vector<DirEntry>& entries) override;

private:
  struct Fault {
    std::string op;
    std::string under;
    bool exact = false;  // `under` is the whole path
    int nth = 0;         // 0: every call
    ErrorKind kind = ErrorKind::kNone;
    int seen = 0;
  };
  // The failure this call is to meet; ok() when it goes through.
  SysError Fails(const std::string& op, const std::string& path);
  std::string PathOf(Handle handle) const;

  FileSystem& inner_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::map<std::string, int> calls_;
  std::map<Handle, std::string> open_paths_;
};

}  // namespace drvvzt::testing
