// What the configuration readers (ini_file.h, ini_snapshot.h) must know of a
// file to be sure that what they read is the file they looked at: its
// identity on the system, its kind, size and times, asked by path or of a
// file they hold open for reading.
//
// The identity is the device and inode on POSIX, the volume's serial number
// and the file's index on Windows: a file renamed over another is a new
// identity, a file rewritten in place keeps its own.
//
// POSIX: stat(2), open(2), fstat(2) (file_state_posix.cpp); Windows:
// GetFileInformationByHandle(Ex) on a handle opened with every sharing mode,
// so that an editor saving meanwhile is never refused (file_state_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "platform/sys_error.h"

namespace drvvzt {

struct FileState {
  bool exists = false;
  std::uint64_t volume = 0;   // device; volume serial number
  std::uint64_t file_id = 0;  // inode; file index
  FileKind kind = FileKind::kOther;  // a reused identity may be another kind of file
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // nanoseconds since 1970 UTC
  std::int64_t changed_ns = 0;   // the status change (ctime; NTFS's change time)
  bool operator==(const FileState&) const = default;
};

// The state of the file at path, links followed. A missing file fails with
// kNotFound (or kNotDirectory, when a directory on the way is none).
SysError StateOfFile(const std::string& path, FileState& state);

// A file open for reading. Not thread-safe; closed by its destructor.
class ReadOnlyFile {
public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // A directory fails with kIsDirectory, here or at the first Read.
  SysError Open(const std::string& path);
  // The state of the open file, whatever its name now stands for.
  SysError State(FileState& state) const;
  // Reads up to into.size() bytes; got is 0 at the end of the file.
  SysError Read(std::span<std::uint8_t> into, std::size_t& got);
  const std::string& Path() const { return path_; }
  // Every byte Read has handed out since Open.
  std::uint64_t BytesRead() const { return bytes_read_; }

private:
  void Close();

  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 while closed
  std::string path_;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace drvvzt
