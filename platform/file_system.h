// The file-system calls the driver's durable files are made of (durable_file.h
// builds every file of the driver from them), behind one table of operations
// with no system types in it, so that
//  - each operating system has its own implementation (file_system_posix.cpp,
//    file_system_win32.cpp), picked by the build;
//  - a test can make any single call fail as a full disk, a failing medium or
//    a lost permission would (tests/support/faulty_file_system.h);
//  - a test can run the driver on a disk that knows what a power cut keeps
//    (tests/support/crash_file_system.h).
//
// What a call makes durable, the rules every implementation keeps and every
// caller relies on:
//  - a file's data is durable as of its last Flush();
//  - a name (created by Open with kCreateNew or by MakeDirectory, Link,
//    Rename, Remove) is durable as of the last SyncDirectory() of the
//    directory holding it.
//
// Every operation returns ok() or the failed call with its cause. Paths are
// UTF-8, with "/" between their parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace drvvzt {

enum class FileKind { kFile, kDirectory, kOther, kUnknown };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since 1970 UTC
  std::uint32_t links = 1;       // names the file has
  std::uint32_t permissions = 0;  // POSIX mode bits (07777); 0 where there are none
};

// One entry of a directory listing. kUnknown: the listing did not say; Stat()
// tells.
struct DirEntry {
  std::string name;
  FileKind kind = FileKind::kUnknown;
};

class FileSystem {
public:
  using Handle = std::intptr_t;  // an open file; meaningful to its FileSystem only

  enum class Access {
    kRead,       // an existing file, for reading
    kCreateNew,  // a new file for writing; kExists when the name is taken
    kAppend,     // for writing at its end, created when missing
  };

  virtual ~FileSystem() = default;

  virtual SysError Open(const std::string& path, Access access, Handle& handle) = 0;
  // Reads up to into.size() bytes; `got` is 0 at the end of the file.
  virtual SysError Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) = 0;
  // Writes some of the bytes; `written` says how many.
  virtual SysError Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) = 0;
  // Makes the file's data durable (fsync, FlushFileBuffers).
  virtual SysError Flush(Handle handle) = 0;
  // Gives an open file the permission bits of FileInfo::permissions (no-op
  // where there are none).
  virtual SysError SetPermissions(Handle handle, std::uint32_t permissions) = 0;
  // The handle is released even when this fails.
  virtual SysError Close(Handle handle) = 0;

  virtual SysError Stat(const std::string& path, FileInfo& info) = 0;
  // A second name for the file `from`; kExists when `to` is taken (never
  // replaces it).
  virtual SysError Link(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to`, replacing a file there. (On Windows a file open
  // elsewhere cannot be replaced; the move waits a moment for it.)
  virtual SysError Rename(const std::string& from, const std::string& to) = 0;
  virtual SysError Remove(const std::string& path) = 0;
  // kExists when the name is taken.
  virtual SysError MakeDirectory(const std::string& path) = 0;
  // Makes the names in the directory durable ("" is the current directory).
  virtual SysError SyncDirectory(const std::string& dir) = 0;
  // The entries of a directory, without "." and "..", in no particular order.
  virtual SysError List(const std::string& dir, std::vector<DirEntry>& entries) = 0;
};

// The system's own file system; calls interrupted by a signal are retried.
// Thread-safe.
FileSystem& SystemFileSystem();

}  // namespace drvvzt
